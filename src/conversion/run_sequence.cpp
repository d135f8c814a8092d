#include "conversion/run_sequence.hpp"

#include "conversion/mapping_table.hpp"
#include "conversion/ticket_conversion.hpp"
#include "platform/directory_lock.hpp"
#include "platform/signals.hpp"
#include "services/command_interpreter.hpp"
#include "services/trap.hpp"

namespace veldrano {

namespace {

constexpr std::string_view kListingCommand = "DIR/b PS*.tic > TICINFO.DAT";

bool break_pending() {
  return platform::g_request_pending.load(std::memory_order_acquire);
}

void step_9_closes(Services& io);
int label_before(const Site& place);
int end_normally(Trap& trap);

// The steps from the arming on. A failure raised here is routed to the recovery point once.
void steps_4_to_9(RunState& s, Services& io, Trap& trap) {
  AreaRewrite rewrite;
  io.statement();
  trap.arm();
  bool at_recovery_point = false;
  for (;;) {
    try {
      if (!at_recovery_point) {
        io.statement();
        io.channels.open("veldrano.dat", 1, kModeRead);
        load_mapping(s, io.channels, io.statement);
      }
      // OOO
      io.statement();
      io.channels.close(1);
      io.statement();
      io.channels.open("ticinfo.dat", 1, kModeRead);
      while (io.statement(), !io.channels.at_end(1)) {
        io.statement();
        io.channels.read_line(1, s.X);
        io.statement();
        s.I = 0;
        convert_ticket(s, io, rewrite);
        // label 100: the loop's closing jump
      }
      step_9_closes(io);
      return;
    } catch (const Failure& failure) {
      if (!trap.route(failure)) throw;
      at_recovery_point = true;
    }
  }
}

}  // namespace

int run_sequence() {
  platform::KeyboardWatcher watcher;
  platform::DirectoryLock lock(break_pending);
  platform::DosView dos;
  Channels channels(dos);
  Console console;
  BreakCheck statement(watcher, &console);
  Trap trap(channels, console, watcher);
  RunState state;
  Services io{dos, channels, console, statement};
  trap.start();
  try {
    console.clear_screen();
    statement();
    run_command_line(console, dos, kListingCommand);
    statement();
    console.clear_screen();
    steps_4_to_9(state, io, trap);
    return end_normally(trap);
  } catch (const Failure& failure) {
    return trap.stop(failure, label_before(failure.site));
  } catch (const BreakStop& stop) {
    return trap.break_stop(stop.site);
  }
}

namespace {

// Label 200: everything below it in this file is the closing step 9, and a failure raised
// there reports "line 200 of".
constexpr Site kLabel200 = Site::current();

void step_9_closes(Services& io) {
  io.statement();
  io.channels.close(1);
  io.statement();
  io.channels.close(3);
}

int label_before(const Site& place) {
  std::string_view file = place.file_name();
  return file == kLabel200.file_name() && place.line() > kLabel200.line() ? 200 : 0;
}

int end_normally(Trap& trap) {
  return trap.normal_end(Site::current());
}

}  // namespace

}  // namespace veldrano
