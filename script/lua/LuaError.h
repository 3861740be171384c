// Errors that cross between the host and its scripts.
//
// Thread: any (plain value types).
#pragma once

#include <stdexcept>
#include <string>

#include "engine/ErrorKinds.h"

namespace eh::script {

// A Lua error seen by the host: raised by a chunk or by a script function the host called.
// what() and Message() are the Lua error message alone; Traceback() is the script stack
// at the point of the error ("stack traceback:\n\t..."), empty for load errors and for
// calls that never reached Lua (a disposed environment). As an engine::TracedError, the
// host's error logging shows the traceback below the message.
class LuaError : public std::runtime_error, public engine::TracedError {
 public:
  explicit LuaError(std::string message, std::string traceback = {})
      : std::runtime_error(message),
        message_(std::move(message)),
        traceback_(std::move(traceback)) {}
  const std::string& Message() const { return message_; }
  const std::string& Traceback() const override { return traceback_; }

 private:
  std::string message_;
  std::string traceback_;
};

// The error unwinding a script that called os.exit under an engine: the engine has been
// asked to quit with the status, and the quit path runs once the script has unwound.
class ScriptExit : public LuaError, public engine::ExitUnwind {
 public:
  ScriptExit() : LuaError("os.exit") {}
};

// A call into an environment that has been disposed: nothing of the script ran.
class DisposedCallError : public LuaError, public engine::DisposedCall {
 public:
  DisposedCallError() : LuaError("script function called after its environment was disposed") {}
};

// A Lua value that does not convert to the host type asked for. index is the stack slot
// of the value (argument position for host functions, result position for script calls).
// Inside a script call the binding turns it into "bad argument #n to 'Name' (detail)".
class ConversionError : public std::runtime_error {
 public:
  ConversionError(int index, std::string detail)
      : std::runtime_error(detail), index_(index), detail_(std::move(detail)) {}
  int Index() const { return index_; }
  const std::string& Detail() const { return detail_; }

 private:
  int index_;
  std::string detail_;
};

}  // namespace eh::script
