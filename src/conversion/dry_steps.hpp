#pragma once
// The steps of a dry run (veldrano --explain): each checked as the run would meet it now,
// against the directory and what the run would have left by then. A step the run would fail
// raises the run's own failure at the run's own place; a report tells what each step meets,
// written out ticket by ticket (a long dry run shows its progress, and a break keeps what it
// said).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/run_steps.hpp"

namespace veldrano {

class DrySteps final : public RunSteps {
 public:
  explicit DrySteps(Runtime& runtime) : runtime_(runtime) {}

  // A dry run of the whole run over the names a pattern matches, from the directory as it is.
  void begin_walk(std::string_view pattern);
  // A dry run of one ticket, from the directory as it is.
  void begin_ticket();

  void start() override {}
  void clear_screen() override {}
  // The listing command's names, as its built-in DIR would list them, planned under the
  // listing's name for the run to read; the run finds no listing where it could not be written.
  bool make_listing(Site site) override;
  void arm() override {}
  bool route(const Failure& failure) override;
  void mapping_loaded(int loaded, const Failure* failure) override;
  void enter_closing(Site) override {}
  void planned(const RunState& s, const TicketPlan& plan, const TicketRead& ticket) override;
  // The copy's open, and its close with the input's step, meet what their checks find now.
  void open_copy(const RunState& s, const TicketPlan& plan, const TicketRead& ticket,
                 Site site) override;
  void announce(const RunState&) override {}
  void write_line(std::string_view, Site) override {}
  void close_and_retire(const RunState& s, const TicketPlan& plan, const TicketRead&) override;
  void left_as_it_is(const RunState& s, const TicketPlan& plan, const TicketRead&) override;
  // Where in the ticket's steps the run fails, told by the failure's place.
  void failed(const RunState& s, const Failure& failure) override;

  // The run refused before its first step: it takes none.
  void refused(std::string_view why);
  // The run's stop, on the failure that was not routed.
  void stopped(const Failure& failure);
  // What the walk leaves: the tickets converted and left, in listing order, and what the
  // pattern matches that no run sees; whether every ticket converts.
  bool tell_walk();

  // Whether every ticket so far converts.
  bool converts() const { return converts_; }
  // The report not yet written out, and its writing out.
  std::string& report() { return report_; }
  void flush();

 private:
  // The room a dry run's files take on the inbound's file system, as the run takes it: a copy
  // takes its blocks when it is written; its input's go when its group commits, before a copy
  // joins a full group and at the recovery point. Without a known room, everything fits.
  class Room {
   public:
    Room() = default;
    explicit Room(std::optional<platform::Room> room) : room_(room) {}
    // Whether the blocks of a file of this size are free; takes them: false, taking none, when
    // they are not.
    bool fits(std::uint64_t size) const;
    bool take(std::uint64_t size);
    void give_back(std::uint64_t size);
    // A copy joins the group; its input's blocks are freed at the group's commit.
    void join_group(std::uint64_t input_size);
    void commit();

   private:
    std::uint64_t blocks(std::uint64_t size) const;

    std::optional<platform::Room> room_;
    std::uint64_t freed_at_commit_ = 0;
    std::size_t waiting_ = 0;
  };

  std::string ticket_header(const RunState& s) const;
  void converted(const RunState& s, const TicketPlan& plan);
  void tell_unreported(const Failure& failure);

  Runtime& runtime_;
  std::string report_;
  std::string pattern_;
  std::vector<std::string> listed_;
  std::set<std::string> converted_;
  Channels::CopyChecks checks_;
  std::string copy_;
  Room room_;
  bool walking_ = false;
  bool routed_ = false;
  bool mapping_told_ = false;
  bool in_ticket_ = false;
  bool reported_ = false;  // the failure under way was told as a ticket's
  bool converts_ = true;
  int stop_ = 0;
  std::string stopped_on_;
};

}  // namespace veldrano
