// Errors as the host logs them.
//
// Thread: any.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "engine/ErrorKinds.h"

namespace eh::engine {

// The error's message, then its trace on the following lines when it has one.
std::string ErrorText(const std::exception& e);

// Logs the exception being handled at error level (ErrorText; for an exception that is
// not a std::exception, "unknown error in <where>"). Call only inside a catch block.
// This is how every error that nothing else caught ends (hooks, routines, queued work),
// so it also counts them. An ExitUnwind is skipped.
void LogCurrentError(const char* where);
// The same in two steps: the text LogCurrentError would log (nullopt for an ExitUnwind;
// call only inside a catch block), and logging a text as such an error, counted.
std::optional<std::string> CurrentErrorText(const char* where);
void LogUncaughtError(const std::string& text);

// How many errors LogCurrentError has logged in this process; a run that must fail on
// the first uncaught error (emberhost run --strict) watches it. Thread: any.
uint64_t UncaughtErrorCount();

}  // namespace eh::engine
