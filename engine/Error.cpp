/*
 * Sorts the exception being handled by rethrowing it, counts it in a process-wide atomic, then
 * logs its text.
 */
#include "engine/Error.h"

#include <atomic>

#include "engine/Log.h"

namespace eh::engine {

std::string ErrorText(const std::exception& e) {
  std::string text = e.what();
  // A cross-cast: TracedError does not derive from std::exception, so only the object's dynamic
  // type reveals it.
  if (const auto* traced = dynamic_cast<const TracedError*>(&e);
      traced && !traced->Traceback().empty()) {
    text += '\n';
    text += traced->Traceback();
  }
  return text;
}

namespace {
std::atomic<uint64_t> g_uncaught{0};
}  // namespace

uint64_t UncaughtErrorCount() {
  return g_uncaught.load();
}

void LogCurrentError(const char* where) {
  try {
    throw;
  } catch (const ExitUnwind&) {
    return;
  } catch (...) {
  }
  g_uncaught.fetch_add(1);
  try {
    // The caller's catch block still holds the exception, so it can be rethrown a second time.
    throw;
  } catch (const std::exception& e) {
    Log::Error(ErrorText(e));
  } catch (...) {
    Log::Error(std::string("unknown error in ") + where);
  }
}

}  // namespace eh::engine
