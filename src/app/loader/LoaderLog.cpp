/*
 * Routes the loader's messages through thread-local pointers to the current lists and streams. The
 * warning functions are layered, loaderWarn calling loaderWarnOnStandardError and that calling
 * loaderNote, so a message is logged and kept once whichever is used. The scope objects save the
 * pointers they find and restore them when destroyed, so they must end on the thread that opened
 * them and in reverse order. The pointers own nothing: the lists and streams must outlive their
 * scope.
 */
#include "app/loader/LoaderLog.h"

#include <ostream>

#include "app/configedit/ConfigRoundTrip.h"
#include "app/run/RunDiagnostics.h"
#include "support/log/Log.h"

namespace vesperline::loader {

namespace {
thread_local std::vector<std::string>* activeSink = nullptr;
thread_local std::vector<std::string>* activeDiagnostics = nullptr;
thread_local std::ostream* activeOut = nullptr;
thread_local std::ostream* activeErr = nullptr;

// Writes go nowhere: a stream without a buffer only sets its own bad bit. One per thread,
// as that bit is state.
std::ostream& nowhere() {
  thread_local std::ostream stream(nullptr);
  return stream;
}
}  // namespace

void loaderNote(const std::string& message) {
  log::warn(LOADER_LOG, message);
  if (activeSink) activeSink->push_back(message);
}

void loaderWarnOnStandardError(const std::string& message) {
  loaderNote(message);
  // The warning line adds its own full stop.
  const bool stopped = !message.empty() && message.back() == '.';
  configedit::ConfigRoundTrip::warn(CommandStreams::err(), stopped ? message.substr(0, message.size() - 1) : message);
}

void loaderWarn(const std::string& message) {
  loaderWarnOnStandardError(message);
  run::RunDiagnostics::instance().add(message);
  if (activeDiagnostics) activeDiagnostics->push_back(message);
}

// Information is logged but not kept in the active list.
void loaderInfo(const std::string& message) { log::info(LOADER_LOG, message); }

WarningScope::WarningScope(std::vector<std::string>& into, std::vector<std::string>* diagnostics)
    : previous_(activeSink), previousDiagnostics_(activeDiagnostics) {
  activeSink = &into;
  // Set even when null, so an inner scope without a diagnostics list also pauses the outer scope's
  // list until it ends.
  activeDiagnostics = diagnostics;
}

WarningScope::~WarningScope() {
  activeSink = previous_;
  activeDiagnostics = previousDiagnostics_;
}

CommandStreams::CommandStreams(std::ostream& out, std::ostream& err)
    : previousOut_(activeOut), previousErr_(activeErr) {
  activeOut = &out;
  activeErr = &err;
}

CommandStreams::~CommandStreams() {
  activeOut = previousOut_;
  activeErr = previousErr_;
}

std::ostream& CommandStreams::out() { return activeOut != nullptr ? *activeOut : nowhere(); }
std::ostream& CommandStreams::err() { return activeErr != nullptr ? *activeErr : nowhere(); }

}  // namespace vesperline::loader
