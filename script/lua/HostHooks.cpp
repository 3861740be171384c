#include "script/lua/HostHooks.h"

#include <cstdio>

namespace eh::script {

namespace {

void StderrLog(HostLogLevel level, std::string_view text) noexcept {
  const char* tag = level == HostLogLevel::Error     ? "error"
                    : level == HostLogLevel::Warning ? "warning"
                                                     : "info";
  std::fprintf(stderr, "%s: %.*s\n", tag, static_cast<int>(text.size()), text.data());
}
bool NoHostLoop() {
  return false;
}
void NoExit(int) {}
void NothingToDestroy(engine::CreatorTag) {}
bool NotTracing() {
  return false;
}
void NoBegin(std::string_view, int64_t) {}
void NoEnd() {}

HostHooks WithDefaults(HostHooks h) {
  if (!h.log) h.log = &StderrLog;
  if (!h.exitsThroughHost) h.exitsThroughHost = &NoHostLoop;
  if (!h.requestExit) h.requestExit = &NoExit;
  if (!h.destroyCreated) h.destroyCreated = &NothingToDestroy;
  if (!h.tracing) h.tracing = &NotTracing;
  if (!h.traceBegin) h.traceBegin = &NoBegin;
  if (!h.traceEnd) h.traceEnd = &NoEnd;
  return h;
}

// Constant-initialised, so a hook set from any static initialiser is never overwritten.
constinit HostHooks g_hooks{&StderrLog,  &NoHostLoop, &NoExit, &NothingToDestroy,
                            &NotTracing, &NoBegin,    &NoEnd};

}  // namespace

void SetHostHooks(const HostHooks& hooks) {
  const HostHooks h = WithDefaults(hooks);
  // Registering the same hooks again (each test's set-up does) writes nothing, so it cannot
  // race a thread that reads them meanwhile.
  if (h.log == g_hooks.log && h.exitsThroughHost == g_hooks.exitsThroughHost &&
      h.requestExit == g_hooks.requestExit && h.destroyCreated == g_hooks.destroyCreated &&
      h.tracing == g_hooks.tracing && h.traceBegin == g_hooks.traceBegin &&
      h.traceEnd == g_hooks.traceEnd)
    return;
  g_hooks = h;
}

const HostHooks& CurrentHostHooks() {
  return g_hooks;
}

void HostLog(HostLogLevel level, std::string_view text) noexcept {
  g_hooks.log(level, text);
}

}  // namespace eh::script
