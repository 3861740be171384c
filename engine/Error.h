// Errors as the host logs them.
//
// Thread: any.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace eh::engine {

// An error that carries, apart from its message, a trace of where it arose (a script
// traceback). Layers that have such a trace mix this into their exception types, so code
// below them can log it without knowing the type.
class TracedError {
 public:
  virtual ~TracedError() = default;
  // Empty when no trace was recorded.
  virtual const std::string& Traceback() const = 0;
};

// Mixed into the error that unwinds a script that asked to end the process (os.exit): it
// ends what it passes through like any error, but is no fault, so it is neither logged nor
// counted.
class ExitUnwind {
 public:
  virtual ~ExitUnwind() = default;
};

// Mixed into the error of a call into a script environment that has been disposed, so a
// caller that knows what holds the call (a component's callback field) can name it.
class DisposedCall {
 public:
  virtual ~DisposedCall() = default;
};

// The error's message, then its trace on the following lines when it has one.
std::string ErrorText(const std::exception& e);

// Logs the exception being handled at error level (ErrorText; for an exception that is
// not a std::exception, "unknown error in <where>"). Call only inside a catch block.
// This is how every error that nothing else caught ends (hooks, routines, queued work),
// so it also counts them. An ExitUnwind is skipped.
void LogCurrentError(const char* where);

// How many errors LogCurrentError has logged in this process; a run that must fail on
// the first uncaught error (emberhost run --strict) watches it. Thread: any.
uint64_t UncaughtErrorCount();

}  // namespace eh::engine
