#include "engine/Error.h"

#include <atomic>

#include "engine/Log.h"

namespace eh::engine {

std::string ErrorText(const std::exception& e) {
  std::string text = e.what();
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

std::optional<std::string> CurrentErrorText(const char* where) {
  try {
    throw;
  } catch (const ExitUnwind&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    return ErrorText(e);
  } catch (...) {
    return std::string("unknown error in ") + where;
  }
}

void LogUncaughtError(const std::string& text) {
  g_uncaught.fetch_add(1);
  Log::Error(text);
}

void LogCurrentError(const char* where) {
  if (auto text = CurrentErrorText(where)) LogUncaughtError(*text);
}

}  // namespace eh::engine
