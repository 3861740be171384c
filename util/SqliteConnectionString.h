// The connection strings SqLiteHelper::OpenDb takes: key=value pairs separated by
// semicolons, keys case-insensitive, values optionally in single or double quotes (a
// doubled quote inside stands for one; a quoted value may hold semicolons):
//
//   Data Source=/data/game.db;Journal Mode=WAL;Default Timeout=2
//   Uri=file:saves.db?cache=private;Read Only=True
//
// Keys: "Data Source" (a path, or ":memory:") or "Uri" (a "file:" URI) names the database,
// exactly one of the two. A Data Source is a path whatever it reads like (one starting
// with "file:" gets a warning). A Uri may carry only the parameters mode (ro, rw or rwc)
// and cache (shared or private), each once, as SQLite decodes them; the URI kept is
// rebuilt from the checked parameters. "Version" (3 only); "Journal Mode" (Delete, Truncate,
// Persist, Memory, WAL, Off); "Synchronous" (Off, Normal, Full, Extra); "Cache Size" (an integer,
// as SQLite's cache_size); "Page Size" (a power of two from 512 to 65536); "Read Only",
// "FailIfMissing" and "Pooling" (True/False, Yes/No, On/Off, 1/0; Pooling has no effect);
// "Default Timeout" (whole seconds to wait for a locked database, 0 to 2147483; default 0:
// fail at once). A key given twice is an error.
//
// Thread: any (pure functions).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eh::util {

struct SqliteConnectionOptions {
  std::string database;  // the path, or the URI when isUri
  bool isUri = false;
  std::optional<std::string> journalMode;  // upper case: "WAL"
  std::optional<std::string> synchronous;  // upper case: "NORMAL"
  std::optional<int> cacheSize;
  std::optional<int> pageSize;
  bool readOnly = false;
  bool failIfMissing = false;
  bool pooling = false;
  int defaultTimeoutSeconds = 0;

  friend bool operator==(const SqliteConnectionOptions&, const SqliteConnectionOptions&) = default;
};

struct ParsedConnectionString {
  SqliteConnectionOptions options;
  // Empty when the string is valid; else why not, naming the key ("unknown key 'Foo'",
  // "bad value 'x' for 'Cache Size' (expected an integer)"). Values of unknown keys are
  // never repeated: they may be secrets meant for another driver.
  std::string error;
  // A valid string may still hold something worth a warning line each.
  std::vector<std::string> warnings;
  bool IsValid() const { return error.empty(); }
};

ParsedConnectionString ParseSqliteConnectionString(std::string_view text);

}  // namespace eh::util
