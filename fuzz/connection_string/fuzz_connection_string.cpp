// libFuzzer target for SqLiteHelper's connection-string parser. Whatever parses must say
// what it means in a canonical form that parses back to the same options; a valid result
// always names a database. A failure is reported as a crash.
//
//   fuzz_util_connection_string -max_len=512 <work folder> fuzz/connection_string/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/SqliteConnectionString.h"

namespace {

std::string Quoted(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Canonical(const eh::util::SqliteConnectionOptions& o) {
  std::string s = (o.isUri ? "uri=" : "DATA SOURCE=") + Quoted(o.database) + ";Version=3";
  if (o.journalMode) s += "; journal mode = '" + *o.journalMode + "'";
  if (o.synchronous) s += ";Synchronous=" + *o.synchronous;
  if (o.cacheSize) s += ";Cache Size=" + std::to_string(*o.cacheSize);
  if (o.pageSize) s += ";Page Size=+" + std::to_string(*o.pageSize);
  s += std::string(";Read Only=") + (o.readOnly ? "yes" : "no");
  s += std::string(";FailIfMissing=") + (o.failIfMissing ? "1" : "0");
  s += std::string(";Pooling=") + (o.pooling ? "On" : "Off");
  return s + ";Default Timeout=" + std::to_string(o.defaultTimeoutSeconds) + ";";
}

[[noreturn]] void Fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s for input of %zu bytes\n", what, input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const eh::util::ParsedConnectionString p = eh::util::ParseSqliteConnectionString(in);
  if (!p.IsValid()) return 0;
  const auto& o = p.options;
  if (o.database.empty() || o.database.find('\0') != std::string::npos)
    Fail("no usable database name", in);
  if (o.isUri && !o.database.starts_with("file:")) Fail("a URI that is not file:", in);
  const eh::util::ParsedConnectionString again =
      eh::util::ParseSqliteConnectionString(Canonical(o));
  if (!again.IsValid()) Fail(("the canonical form is refused: " + again.error).c_str(), in);
  if (!(again.options == o)) Fail("the canonical form means something else", in);
  return 0;
}
