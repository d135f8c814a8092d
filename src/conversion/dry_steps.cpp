#include "conversion/dry_steps.hpp"

#include <optional>
#include <utility>

#include "conversion/failure_advice.hpp"
#include "conversion/raw_bytes.hpp"
#include "conversion/report_text.hpp"
#include "conversion/run_sequence.hpp"
#include "conversion/sites.hpp"
#include "conversion/ticket_steps.hpp"
#include "services/command_interpreter.hpp"
#include "services/directory_survey.hpp"
#include "services/run_log.hpp"
#include "services/system_errors.hpp"

namespace veldrano {

namespace {

std::string number(Counter c) {
  return std::to_string(static_cast<int>(c));
}

std::string records(Counter count) {
  return number(count) + (count == 1 ? " record" : " records");
}

// What happens to each line, in line order, up to a search that fails: the area lines'
// searches and the dropped lines.
std::string plan_lines(const RunState& s, const TicketPlan& plan) {
  std::string text;
  for (std::size_t index = 0; index < plan.lines.size(); ++index) {
    const LinePlan& step = plan.lines[index];
    const AreaSearch& found = step.search;
    if (found.past_table) break;
    const std::string line = "Line " + std::to_string(index + 1) + " ";
    if (step.area_line && found.record != 0) {
      text += line + quoted(kAreaLine) + " becomes " + quoted(plan.text[index]) + ": record " +
              number(found.record) + " (keyword " +
              quoted(s.U.at(found.record, sites::kExplainKeyword)) + ") found on line " +
              number(found.line) + " at column " + number(found.column) + ".\n";
    } else if (step.area_line) {
      text += line + quoted(kAreaLine) + " stays: no keyword found from line 5 on.\n";
    }
    if (step.dropped) text += line + quoted(plan.text[index]) + " is dropped.\n";
  }
  return text;
}

// What the raw bytes hold that the readers pass over without a word.
std::string byte_warnings(std::string_view name, const RawBytes& raw) {
  std::string text;
  if (const std::size_t bare = raw.bare_line_feeds.count; bare != 0) {
    text += "Warning: " + std::to_string(bare) + " of its " + std::to_string(raw.line_feeds) +
            (raw.line_feeds == 1 ? " line ends" : " lines end") +
            " in LF alone, which the run does not take as a line end: those lines run "
            "together; have the sender write CR LF line ends.\n";
  }
  if (raw.unread() != 0) {
    text += "Warning: a 0x1A byte at offset " + std::to_string(*raw.end_mark) +
            " ends the ticket for the run: the " + std::to_string(raw.unread()) +
            " bytes after it are neither read nor copied.\n";
  }
  if (const std::size_t nuls = raw.nuls.count; nuls != 0) {
    text += "Warning: " + std::to_string(nuls) + (nuls == 1 ? " NUL byte" : " NUL bytes") +
            ", which the run drops from " + escaped(name) + ".\n";
  }
  return text;
}

std::string failure_line(int number, int error, std::string_view file, std::string_view where) {
  return "The run would fail on this ticket " + std::string(where) + " with " +
         quoted(message_for(number)) + " (" + std::to_string(number) +
         "): " + fix_for(number, error, file) + ".\n";
}

std::string tickets(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " ticket" : " tickets");
}

std::string name_list(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + escaped(name);
  return text;
}

// A step whose check failed raises the run's failure at the run's place.
void raise_if(const Channels::StepCheck& check, Site site, std::string_view file) {
  if (check.failure != 0) raise_failure(check.failure, site, file, check.error);
}

}  // namespace

// As the group of copies: committed before a copy joins once it holds this many.
constexpr std::size_t kGroupCopies = GroupLimits{}.copies;

bool DrySteps::Room::fits(std::uint64_t size) const {
  return !room_ || blocks(size) <= room_->free;
}

bool DrySteps::Room::take(std::uint64_t size) {
  if (!fits(size)) return false;
  if (room_) room_->free -= blocks(size);
  return true;
}

void DrySteps::Room::give_back(std::uint64_t size) {
  if (room_) room_->free += blocks(size);
}

void DrySteps::Room::join_group(std::uint64_t input_size) {
  if (waiting_ >= kGroupCopies) commit();
  ++waiting_;
  freed_at_commit_ += blocks(input_size);
}

void DrySteps::Room::commit() {
  if (room_) room_->free += freed_at_commit_;
  freed_at_commit_ = 0;
  waiting_ = 0;
}

std::uint64_t DrySteps::Room::blocks(std::uint64_t size) const {
  const std::uint64_t block = room_ ? room_->block : 1;
  return (size + block - 1) / block * block;
}

void DrySteps::begin_walk(std::string_view pattern) {
  pattern_ = pattern;
  walking_ = true;
  routed_ = false;
  room_ = Room(Runtime::room());
  stop_ = 0;
  listed_.clear();
  converted_.clear();
  runtime_.channels().drop_planned_files();
}

void DrySteps::begin_ticket() {
  runtime_.channels().drop_planned_files();
  walking_ = false;
  converts_ = true;
}

bool DrySteps::make_listing(Site site) {
  CommandPreview preview = preview_command_line(runtime_.dos(), listing_command(pattern_), site);
  listed_.assign(preview.names.begin(), preview.names.end());
  std::string listing;
  for (const std::string& name : listed_) listing.append(name).append("\r\n");
  const std::optional<platform::FileState> old = file_state(runtime_.dos(), kListing);
  // The listing's draft is written in full before it replaces the old one.
  if (preview.outcome.kind == CommandOutcome::Kind::kListed && !room_.take(listing.size())) {
    preview.outcome.kind = CommandOutcome::Kind::kNotWritten;
    preview.refusal = ENOSPC;
  }
  report_ += quoted(pattern_) + " matches " + tickets(listed_.size()) + " the run sees.\n";
  if (preview.outcome.kind != CommandOutcome::Kind::kListed) {
    const int failure = write_open_failure(preview.refusal);
    report_ += "The listing command cannot write TICINFO.DAT (" + quoted(message_for(failure)) +
               "): the run says \"File creation error\"; " +
               fix_for(failure, preview.refusal, kListingDosName) + ".\n";
    // As the run sees it: a listing that was not there before is new, whatever is there now.
    return !old;
  }
  if (old) room_.give_back(old->size);
  runtime_.channels().plan_file(kListing, std::move(listing));
  return true;
}

bool DrySteps::route(const Failure& failure) {
  if (routed_) return false;
  routed_ = true;
  room_.commit();  // the recovery point finds every step waiting done
  // The mapping's own failure is told by its load, which follows.
  if (mapping_told_) {
    tell_unreported(failure);
    report_ +=
        "The run goes on at its recovery point: it walks its listing again from the first "
        "ticket.\n";
  }
  flush();
  return true;
}

void DrySteps::mapping_loaded(int loaded, const Failure* failure) {
  if (std::exchange(mapping_told_, true)) return;
  if (!failure) {
    report_ += "Mapping: " + records(Counter(loaded)) + " from veldrano.dat.\n";
    return;
  }
  report_ += "Mapping: " + records(Counter(loaded)) + "; loading veldrano.dat failed with " +
             quoted(message_for(failure->number)) +
             ": the run goes on without the rest of the file, and its next failure stops it.\n";
}

void DrySteps::planned(const RunState& s, const TicketPlan& plan, const TicketRead& ticket) {
  report_ += ticket_header(s) + " " + number(s.I) + (s.I == 1 ? " line" : " lines") +
             ", written as " + escaped(plan.output) + ".\n";
  in_ticket_ = true;
  if (std::optional<RawBytes> raw = ticket_facts(runtime_, s, ticket))
    report_ += byte_warnings(s.X, *raw);
  report_ += plan_lines(s, plan);
}

void DrySteps::open_copy(const RunState& s, const TicketPlan& plan, const TicketRead& ticket,
                         Site site) {
  copy_ = copy_bytes(plan);
  checks_ = check_steps(runtime_.channels(), s, plan, ticket, copy_);
  raise_if(checks_.open, site, plan.output);
}

void DrySteps::close_and_retire(const RunState& s, const TicketPlan& plan,
                                const TicketRead& ticket) {
  raise_if(checks_.write, sites::kCopyClose, plan.output);
  // The copy is written out at its close, into the room its group's deletes have not yet freed.
  if (!room_.fits(copy_.size()))
    raise_failure(write_failure(ENOSPC), sites::kCopyClose, plan.output, ENOSPC);
  raise_if(checks_.input, plan.put_back ? sites::kPutBack : sites::kInputRemoval, s.X);
  raise_if(checks_.publish, sites::kCopyClose, plan.output);
  const std::uint64_t copy_size = copy_.size();
  Channels& channels = runtime_.channels();
  if (plan.put_back) {
    channels.plan_file(s.X, std::move(copy_));
    channels.plan_file(plan.output, std::nullopt);
  } else {
    channels.plan_file(plan.output, std::move(copy_));
    channels.plan_file(s.X, std::nullopt);
  }
  room_.take(copy_size);  // only now: a failed step throws its draft away
  room_.join_group(ticket.state.size);
  converted(s, plan);
}

void DrySteps::left_as_it_is(const RunState& s, const TicketPlan& plan, const TicketRead&) {
  converted(s, plan);
}

void DrySteps::failed(const RunState& s, const Failure& failure) {
  if (!in_ticket_) report_ += ticket_header(s) + "\n";
  in_ticket_ = false;
  reported_ = true;
  converts_ = false;
  stopped_on_ = s.X;
  const Site site = failure.site;
  std::string where;
  std::string_view file = s.X;
  if (site == sites::kSearchPastTable) {
    where = "at its area line";
  } else if (site == sites::kPutBack || site == sites::kInputRemoval ||
             site == sites::kInputChanged) {
    where = "at its close (no copy is published)";
  } else if (site == sites::kCopyOpen || site == sites::kCopyClose ||
             site == sites::kCopyOntoInput || site == sites::kWriteLine) {
    where = "writing its copy";
    file = shown_name(failure.file.view());
  } else {
    where = s.I == 0 ? "at its open" : "reading line " + std::to_string(static_cast<int>(s.I));
  }
  report_ += failure_line(failure.number, failure.system_error, file, where);
}

void DrySteps::refused(std::string_view why) {
  const platform::Found found =
      runtime_.dos().find(full_name(pattern_, sites::kExplainRefusedPattern).path);
  listed_.assign(found.names.begin(), found.names.end());
  report_ += "The run is refused before it touches anything: " + std::string(why) + ".\n";
  converts_ = false;
}

void DrySteps::stopped(const Failure& failure) {
  tell_unreported(failure);
  stop_ = failure.number;
  report_ += "The run stops here.\n";
  flush();
}

bool DrySteps::tell_walk() {
  std::vector<std::string> done, left;
  for (const std::string& name : listed_) (converted_.contains(name) ? done : left).push_back(name);
  report_ += "\nThe run converts " + tickets(done.size()) +
             (done.empty() ? "" : ": " + name_list(done)) + ".\n";
  if (stop_ != 0) {
    report_ +=
        "It stops " +
        (stopped_on_.empty() ? std::string("at its listing") : "on " + escaped(stopped_on_)) +
        " with " + quoted(message_for(stop_)) + " (" + std::to_string(stop_) + ").\n";
  }
  report_ += "Left for the next run: " + tickets(left.size()) +
             (left.empty() ? "" : ": " + name_list(left)) + ".\n";
  for (const UnseenEntry& entry : unseen_entries(runtime_.dos(), pattern_))
    report_ += "\nNot seen by the run: " + quoted(entry.real) + ": " + entry.why + ".\n";
  flush();
  return converts_;
}

void DrySteps::flush() {
  runtime_.console().write_raw(report_);
  report_.clear();
}

// A walk's tickets stand apart.
std::string DrySteps::ticket_header(const RunState& s) const {
  return (walking_ ? "\nTicket " : "Ticket ") + escaped(s.X) + ":";
}

void DrySteps::converted(const RunState& s, const TicketPlan& plan) {
  in_ticket_ = false;
  converted_.insert(std::string(s.X));
  if (plan.put_back) {
    report_ += "Line 2 is still " + quoted(kAreaLine) + ": the copy is put back under " +
               escaped(s.X) + " and no " + escaped(plan.output) + " remains.\n";
  } else {
    report_ += escaped(s.X) + " is deleted and the copy stays as " + escaped(plan.output) + ".\n";
  }
  flush();
}

// A failure outside a ticket's steps (the listing's, the listing command's), told once.
void DrySteps::tell_unreported(const Failure& failure) {
  if (std::exchange(reported_, false)) return;
  converts_ = false;
  stopped_on_.clear();
  const std::string_view file = shown_name(failure.file.view());
  report_ += "The run fails " +
             (file.empty() ? std::string("opening its listing") : "on " + escaped(file)) +
             " with " + quoted(message_for(failure.number)) + " (" +
             std::to_string(failure.number) + ").\n";
}

}  // namespace veldrano
