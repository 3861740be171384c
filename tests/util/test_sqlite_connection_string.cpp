// The connection-string parser of SqLiteHelper::OpenDb, case by case.
#include <gtest/gtest.h>

#include <string>

#include "util/SqliteConnectionString.h"

namespace eh::util {
namespace {

// Feeds connection strings to the parser and compares the outcome with hand-built options or with
// an exact error text. Db and Uri build the expected options from a default object, so a row in
// the first table also shows that the keys it leaves out keep their defaults. The first test wants
// an empty error, equal options and the right number of warnings; the second looks at the error
// alone.
SqliteConnectionOptions Db(std::string name) {
  SqliteConnectionOptions o;
  o.database = std::move(name);
  return o;
}

// The flag matters as much as the text: "file:x.db?mode=memory" given as a Data Source stays a
// plain path with isUri unset.
SqliteConnectionOptions Uri(std::string uri) {
  SqliteConnectionOptions o = Db(std::move(uri));
  o.isUri = true;
  return o;
}

TEST(SqliteConnectionStringTest, ValidStrings) {
  SqliteConnectionOptions all = Db("a.db");
  // Expected values are in the parser's stored form: the input says "wal" and "normal" in lower
  // case, and "yes", "1" and "False" for the booleans.
  all.journalMode = "WAL";
  all.synchronous = "NORMAL";
  // SQLite reads a negative cache size as KiB rather than pages, so the sign has to survive
  // parsing.
  all.cacheSize = -2000;
  all.pageSize = 8192;
  all.readOnly = true;
  all.failIfMissing = true;
  all.pooling = false;
  all.defaultTimeoutSeconds = 5;
  SqliteConnectionOptions uri = Uri("file:x.db?mode=ro");

  struct Case {
    const char* name;
    std::string text;
    SqliteConnectionOptions expect;
  };
  // A pair splits at its first equals sign, so "Data Source=a=b.db" names "a=b.db". Inside quotes
  // a semicolon is plain text and a doubled quote stands for one. Version=3 is accepted but
  // changes no option. A URI is stored rebuilt, not as typed: in "mod%65=r%6F&&cache=private" %65
  // becomes e, %6F becomes o and the empty parameter drops out, which leaves
  // "mode=ro&cache=private"; a fragment is cut off.
  const Case cases[] = {
      {"in memory", "Data Source=:memory:", Db(":memory:")},
      {"keys in any case, blanks and empty pairs", " ;data source = /tmp/a b.db ; VERSION=3;;",
       Db("/tmp/a b.db")},
      {"double quotes keep a semicolon", "Data Source=\"a;b.db\"", Db("a;b.db")},
      {"single quotes, a doubled quote inside", "Data Source='it''s.db' ;Version=3", Db("it's.db")},
      {"an equals sign inside a value", "Data Source=a=b.db", Db("a=b.db")},
      {"a uri", "Uri=file:x.db?mode=ro", uri},
      {"a uri with every allowed parameter", "Uri=file:x.db?mode=rwc&cache=shared",
       Uri("file:x.db?mode=rwc&cache=shared")},
      {"a uri's parameters as SQLite decodes them", "Uri=file:x.db?mod%65=r%6F&&cache=private",
       Uri("file:x.db?mode=ro&cache=private")},
      {"a uri's fragment holds no parameter", "Uri=file:x.db?mode=ro#vfs=unix-dotfile",
       Uri("file:x.db?mode=ro")},
      {"a uri without parameters", "Uri=file:x.db", Uri("file:x.db")},
      {"a path that reads like a uri", "Data Source=file:x.db?mode=memory",
       Db("file:x.db?mode=memory")},
      {"every tuning key",
       "Data Source=a.db;Journal Mode=wal;Synchronous=normal;Cache Size=-2000;Page Size=8192;"
       "Read Only=yes;FailIfMissing=1;Default Timeout=5;Pooling=False",
       all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedConnectionString p = ParseSqliteConnectionString(c.text);
    EXPECT_EQ(p.error, "");
    EXPECT_TRUE(p.options == c.expect) << p.options.database;
    // Only a path that SQLite would otherwise read as a URI is worth a warning.
    EXPECT_EQ(p.warnings.size(), c.text.starts_with("Data Source=file:") ? 1u : 0u);
  }
}

TEST(SqliteConnectionStringTest, InvalidStringsNameTheKey) {
  struct Case {
    std::string text;
    // Compared in full, so a reworded message in the parser needs the same change here. Known keys
    // appear in their standard spelling whatever the input used: "journal mode=fast" is reported
    // as 'Journal Mode'. An unknown key is named without its value, which keeps a password out of
    // the message.
    std::string error;
  };
  // Some rows sit just past a limit: 131072 is a power of two but above 65536, and 2147484 seconds
  // would be 2147484000 ms, more than a signed 32-bit integer holds. The length 18 keeps the NUL
  // and the text after it in the string. "Password='x" shows that a broken quote is reported ahead
  // of an unknown key. URI parameter names are decoded before the check, so "v%66s" is refused as
  // vfs, and a decoded NUL ends the name; unlike the keys they are case-sensitive, so "MODE" is
  // refused. A parameter with an empty name is passed over, but those after it are still checked.
  const Case cases[] = {
      {"", "no 'Data Source' or 'Uri' names the database"},
      {"Version=3", "no 'Data Source' or 'Uri' names the database"},
      {"Data Source=a.db;Uri=file:b.db", "both 'Data Source' and 'Uri' name the database"},
      {"Data Source=a.db;Password=hunter2", "unknown key 'Password'"},
      {"DataSource=a.db", "unknown key 'DataSource'"},
      {"Data Source", "'Data Source' is not a key=value pair"},
      {"Data Source=a.db;Pooling", "'Pooling' is not a key=value pair"},
      {"=a.db", "a pair has an empty key"},
      {"Data Source=", "bad value '' for 'Data Source' (a file path or :memory:)"},
      {"Data Source=''", "bad value '' for 'Data Source' (a file path or :memory:)"},
      {"Uri=http://x/a.db", "bad value 'http://x/a.db' for 'Uri' (a file: URI)"},
      {"Data Source=a.db;Version=2", "bad value '2' for 'Version' (only 3 is supported)"},
      {"Data Source=a.db;journal mode=fast",
       "bad value 'fast' for 'Journal Mode' (Delete, Truncate, Persist, Memory, WAL or Off)"},
      {"Data Source=a.db;Synchronous=2",
       "bad value '2' for 'Synchronous' (Off, Normal, Full or Extra)"},
      {"Data Source=a.db;Cache Size=12kb", "bad value '12kb' for 'Cache Size' (an integer)"},
      {"Data Source=a.db;Cache Size=99999999999",
       "bad value '99999999999' for 'Cache Size' (an integer)"},
      {"Data Source=a.db;Page Size=1000",
       "bad value '1000' for 'Page Size' (a power of two from 512 to 65536)"},
      {"Data Source=a.db;Page Size=131072",
       "bad value '131072' for 'Page Size' (a power of two from 512 to 65536)"},
      {"Data Source=a.db;Read Only=maybe", "bad value 'maybe' for 'Read Only' (True or False)"},
      {"Data Source=a.db;Default Timeout=-1",
       "bad value '-1' for 'Default Timeout' (whole seconds from 0 to 2147483)"},
      {"Data Source=a.db;Default Timeout=2147484",
       "bad value '2147484' for 'Default Timeout' (whole seconds from 0 to 2147483)"},
      {"Data Source=\"a.db", "unterminated quote in the value of 'Data Source'"},
      {"Password='x", "unterminated quote in the value of 'Password'"},
      {"Data Source=\"a.db\" b", "text after the closing quote in the value of 'Data Source'"},
      {std::string("Data Source=a\0b.db", 18), "bad value for 'Data Source' (it holds a NUL byte)"},
      {"Data Source=first.db;Data Source=a.db", "the key 'Data Source' is given twice"},
      {"Data Source=a.db;Read Only=True;read only=False", "the key 'Read Only' is given twice"},
      {"Uri=file:a.db;Journal Mode=WAL;Uri=file:b.db", "the key 'Uri' is given twice"},
      {"Uri=file:x.db?vfs=unix-dotfile",
       "the parameter 'vfs' of 'Uri' is not allowed (only mode and cache)"},
      {"Uri=file:x.db?immutable=1",
       "the parameter 'immutable' of 'Uri' is not allowed (only mode and cache)"},
      {"Uri=file:x.db?mode=ro&nolock",
       "the parameter 'nolock' of 'Uri' is not allowed (only mode and cache)"},
      {"Uri=file:x.db?MODE=memory",
       "the parameter 'MODE' of 'Uri' is not allowed (only mode and cache)"},
      {"Uri=file:x.db?v%66s=unix-dotfile",
       "the parameter 'vfs' of 'Uri' is not allowed (only mode and cache)"},
      {"Uri=file:x.db?=skipped&vfs=unix-dotfile",
       "the parameter 'vfs' of 'Uri' is not allowed (only mode and cache)"},
      {"Uri=file:x.db?vfs%00ignored=unix-dotfile",
       "the parameter 'vfs' of 'Uri' is not allowed (only mode and cache)"},
      {"Uri=file:x.db?mode=memory",
       "bad value 'memory' for the parameter 'mode' of 'Uri' (ro, rw or rwc)"},
      {"Uri=file:x.db?mode=Ro", "bad value 'Ro' for the parameter 'mode' of 'Uri' (ro, rw or rwc)"},
      {"Uri=file:x.db?mode", "bad value '' for the parameter 'mode' of 'Uri' (ro, rw or rwc)"},
      {"Uri=file:x.db?cache=none",
       "bad value 'none' for the parameter 'cache' of 'Uri' (shared or private)"},
      {"Uri=file:x.db?mode=ro&mode=rwc", "the parameter 'mode' of 'Uri' is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // What the options hold after a failed parse is not checked here, so callers should not take
    // these rows as a promise about them.
    EXPECT_EQ(ParseSqliteConnectionString(c.text).error, c.error);
  }
}

}  // namespace
}  // namespace eh::util
