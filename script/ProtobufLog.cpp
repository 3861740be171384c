/*
 * Installs one process-wide libprotobuf handler that passes each message on to the engine log at
 * the matching level, dropping the source file and line.
 */
#include "script/ProtobufLog.h"

#include <google/protobuf/stubs/logging.h>

#include <mutex>
#include <string>

#include "engine/Log.h"

namespace eh::script {
namespace {

void ToHostLog(google::protobuf::LogLevel level, const char*, int, const std::string& message) {
  const std::string text = "libprotobuf: " + message;
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      engine::Log::Info(text);
      break;
    case google::protobuf::LOGLEVEL_WARNING:
      engine::Log::Warning(text);
      break;
    default:  // errors, and a fatal one (libprotobuf ends the call after it)
      engine::Log::Error(text);
      break;
  }
}

}  // namespace

void RouteProtobufLog() {
  static std::once_flag once;
  // Threads that arrive together wait here until the handler is set.
  std::call_once(once, [] { google::protobuf::SetLogHandler(&ToHostLog); });
}

}  // namespace eh::script
