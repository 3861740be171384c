// The kinds of error the host tells apart when it logs one, as mixins: header-only and
// free of everything else, so the script binding's error types can carry them
// (engine/Error.h logs them).
//
// Thread: any.
#pragma once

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

}  // namespace eh::engine
