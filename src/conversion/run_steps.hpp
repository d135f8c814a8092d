#pragma once
// The steps of a run, as the run sequence and the conversion of a ticket take them in order:
// the start, the listing command, the arming and routing of the recovery point, the mapping
// load's end, and each ticket's planning, copy, announcement, lines, close and retirement. The
// run hands each step to the run's own steps (ActingSteps), which carry it out; a dry run hands
// them to steps that check each as the run would meet it, raise what the run would raise there,
// and tell what the run would leave. So the run and its dry run take one path.

#include <string_view>

#include "conversion/run_state.hpp"
#include "conversion/ticket_conversion.hpp"
#include "conversion/ticket_plan.hpp"
#include "services/runtime.hpp"

namespace veldrano {

class RunSteps {
 public:
  virtual ~RunSteps() = default;

  // The run's start: the trap started and the screen cleared, with no break check before it.
  virtual void start() = 0;
  // The screen cleared once the listing is made.
  virtual void clear_screen() = 0;
  // The listing command; whether it wrote the listing afresh.
  virtual bool make_listing(Site site) = 0;
  // The recovery point armed; whether a failure goes on at it (the one routing of a run).
  virtual void arm() = 0;
  virtual bool route(const Failure& failure) = 0;
  // The mapping load ended with these records, or failed with the failure (routed).
  virtual void mapping_loaded(int records, const Failure* failure) = 0;
  // Label 200: every step waiting done, and the closing begun.
  virtual void enter_closing(Site site) = 0;

  // Ticket X read and planned.
  virtual void planned(const RunState& s, const TicketPlan& plan, const TicketRead& ticket) = 0;
  // Its copy's open, its announcement, a line of it, and its close with the input's step.
  virtual void open_copy(const RunState& s, const TicketPlan& plan, const TicketRead& ticket,
                         Site site) = 0;
  virtual void announce(const RunState& s) = 0;
  virtual void write_line(std::string_view text, Site site) = 0;
  virtual void close_and_retire(const RunState& s, const TicketPlan& plan,
                                const TicketRead& ticket) = 0;
  // A ticket put back as it already is: nothing is written, published or renamed.
  virtual void left_as_it_is(const RunState& s, const TicketPlan& plan,
                             const TicketRead& ticket) = 0;
  // A failure on ticket X, before it goes on to the routing.
  virtual void failed(const RunState& s, const Failure& failure) = 0;
};

// The run's own steps: each carried out.
class ActingSteps final : public RunSteps {
 public:
  explicit ActingSteps(Runtime& runtime) : runtime_(runtime) {}

  void start() override;
  void clear_screen() override;
  bool make_listing(Site site) override;
  void arm() override;
  bool route(const Failure& failure) override;
  void mapping_loaded(int records, const Failure* failure) override;
  void enter_closing(Site site) override;
  void planned(const RunState&, const TicketPlan&, const TicketRead&) override {}
  void open_copy(const RunState& s, const TicketPlan& plan, const TicketRead& ticket,
                 Site site) override;
  void announce(const RunState& s) override;
  void write_line(std::string_view text, Site site) override;
  void close_and_retire(const RunState& s, const TicketPlan& plan,
                        const TicketRead& ticket) override;
  void left_as_it_is(const RunState& s, const TicketPlan& plan, const TicketRead& ticket) override;
  void failed(const RunState&, const Failure&) override {}

 private:
  Runtime& runtime_;
};

}  // namespace veldrano
