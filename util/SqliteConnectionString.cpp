// The connection-string parser of SqLiteHelper.
#include "util/SqliteConnectionString.h"

#include <charconv>
#include <cstdint>
#include <initializer_list>

namespace eh::util {

namespace {

// Compares against fixed ASCII characters instead of calling isspace, so the answer does not
// depend on the locale, and the negative char values that UTF-8 path bytes may have cause no
// trouble.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The result is a view into the caller's text, so it lives no longer than that text. Input of
// nothing but white space ends as an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Maps A to Z only. Bytes of multi-byte characters pass through unchanged, so they compare
// exactly.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The size check comes first because the loop indexes b with positions of a.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

enum class Key {
  DataSource,
  Uri,
  Version,
  JournalMode,
  Synchronous,
  CacheSize,
  PageSize,
  ReadOnly,
  FailIfMissing,
  DefaultTimeout,
  Pooling
};

struct KeyName {
  Key key;
  std::string_view name;
};
// Keys match whole apart from case, inner spaces included: "data source" is found, "DataSource" is
// not. The spelling here is also the one that error messages show.
constexpr KeyName kKeys[] = {
    {Key::DataSource, "Data Source"},
    {Key::Uri, "Uri"},
    {Key::Version, "Version"},
    {Key::JournalMode, "Journal Mode"},
    {Key::Synchronous, "Synchronous"},
    {Key::CacheSize, "Cache Size"},
    {Key::PageSize, "Page Size"},
    {Key::ReadOnly, "Read Only"},
    {Key::FailIfMissing, "FailIfMissing"},
    {Key::DefaultTimeout, "Default Timeout"},
    {Key::Pooling, "Pooling"},
};

// The pointer answered points into the static table, so it stays valid; null means an unknown key.
const KeyName* FindKey(std::string_view written) {
  for (const KeyName& k : kKeys)
    if (EqualsNoCase(k.name, written)) return &k;
  return nullptr;
}

std::string BadValue(std::string_view value, std::string_view key, std::string_view expected) {
  return "bad value '" + std::string(value) + "' for '" + std::string(key) + "' (" +
         std::string(expected) + ")";
}

bool OneOf(std::string_view v, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (EqualsNoCase(v, n)) return true;
  return false;
}

// Three outcomes: nullopt keeps an unreadable word apart from a readable "false", so Apply can
// refuse it instead of quietly switching the option off.
std::optional<bool> ParseBool(std::string_view v) {
  if (OneOf(v, {"true", "yes", "on", "1"})) return true;
  if (OneOf(v, {"false", "no", "off", "0"})) return false;
  return std::nullopt;
}

// The whole text as a decimal integer (an optional sign, then digits) within [lo, hi].
std::optional<int64_t> ParseInt(std::string_view v, int64_t lo, int64_t hi) {
  // from_chars accepts a leading minus but no plus, so the plus is taken off first.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars stops at the first character it cannot use. "12x" parses as 12 with end on the x,
  // so comparing end with the end of the text is what refuses trailing characters.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi)
    return std::nullopt;
  return n;
}

// Applies one pair; answers the error text, or "" when the value is good.
std::string Apply(const KeyName& k, std::string_view v, SqliteConnectionOptions& o,
                  bool& haveSource, bool& haveUri) {
  const std::string_view name = k.name;
  // A NUL would cut the value short wherever it is read as a C string, so it is refused for every
  // key. The message leaves the value out.
  if (v.find('\0') != std::string_view::npos)
    return "bad value for '" + std::string(name) + "' (it holds a NUL byte)";
  switch (k.key) {
    case Key::DataSource:
      if (v.empty()) return BadValue(v, name, "a file path or :memory:");
      o.database = std::string(v);
      haveSource = true;
      return {};
    case Key::Uri:
      if (!v.starts_with("file:")) return BadValue(v, name, "a file: URI");
      o.database = std::string(v);
      haveUri = true;
      return {};
    case Key::Version:
      if (v != "3") return BadValue(v, name, "only 3 is supported");
      return {};
    case Key::JournalMode:
      if (!OneOf(v, {"delete", "truncate", "persist", "memory", "wal", "off"}))
        return BadValue(v, name, "Delete, Truncate, Persist, Memory, WAL or Off");
      // Stored in one case, so "wal" and "WAL" give options that compare equal.
      o.journalMode = UpperCase(v);
      return {};
    case Key::Synchronous:
      if (!OneOf(v, {"off", "normal", "full", "extra"}))
        return BadValue(v, name, "Off, Normal, Full or Extra");
      o.synchronous = UpperCase(v);
      return {};
    case Key::CacheSize: {
      // The whole int range is accepted, since SQLite gives negative cache sizes a meaning too: an
      // amount in KiB instead of a page count.
      auto n = ParseInt(v, INT32_MIN, INT32_MAX);
      if (!n) return BadValue(v, name, "an integer");
      o.cacheSize = static_cast<int>(*n);
      return {};
    }
    case Key::PageSize: {
      auto n = ParseInt(v, 512, 65536);
      // A power of two has a single bit set, so n & (n - 1) is 0: 4096 & 4095 is 0, while 1000 &
      // 999 is 992 and is refused. Zero would pass this test, but the lower bound of 512 has
      // already excluded it.
      if (!n || (*n & (*n - 1)) != 0) return BadValue(v, name, "a power of two from 512 to 65536");
      o.pageSize = static_cast<int>(*n);
      return {};
    }
    case Key::DefaultTimeout: {
      // Seconds; their milliseconds must fit SQLite's int busy timeout.
      auto n = ParseInt(v, 0, INT32_MAX / 1000);
      // 2147483 seconds are 2147483000 milliseconds, just below the int limit of 2147483647; one
      // second more would overflow.
      if (!n) return BadValue(v, name, "whole seconds from 0 to 2147483");
      o.defaultTimeoutSeconds = static_cast<int>(*n);
      return {};
    }
    case Key::ReadOnly:
    case Key::FailIfMissing:
    case Key::Pooling: {
      // The three switches share one parse; the key then picks the field that receives the answer.
      auto b = ParseBool(v);
      if (!b) return BadValue(v, name, "True or False");
      (k.key == Key::ReadOnly        ? o.readOnly
       : k.key == Key::FailIfMissing ? o.failIfMissing
                                     : o.pooling) = *b;
      return {};
    }
  }
  return {};
}

}  // namespace

ParsedConnectionString ParseSqliteConnectionString(std::string_view text) {
  ParsedConnectionString r;
  // Answers a copy of r that still holds the options set by earlier pairs, so a caller must check
  // IsValid before using them.
  auto fail = [&r](std::string e) {
    r.error = std::move(e);
    return r;
  };
  bool haveSource = false, haveUri = false;
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    // Skips blanks and semicolons between pairs, so "a=1;;b=2" and a trailing semicolon are
    // accepted. An empty text never enters the rest of the loop and fails at the check for a
    // database name.
    if (IsSpace(text[pos]) || text[pos] == ';') {
      ++pos;
      continue;
    }
    // Whichever of the two comes first decides: in "Pooling;Version=3" the semicolon does, so
    // "Pooling" is reported as no pair.
    size_t stop = text.find_first_of("=;", pos);
    if (stop == std::string_view::npos || text[stop] == ';') {
      std::string_view segment =
          Trim(text.substr(pos, stop == std::string_view::npos ? n - pos : stop - pos));
      return fail("'" + std::string(segment) + "' is not a key=value pair");
    }
    const std::string_view written = Trim(text.substr(pos, stop - pos));
    if (written.empty()) return fail("a pair has an empty key");
    pos = stop + 1;
    while (pos < n && IsSpace(text[pos]) && text[pos] != ';') ++pos;

    std::string value;
    // A quote counts only as the first character of the value; later in an unquoted value it is
    // ordinary text.
    if (pos < n && (text[pos] == '"' || text[pos] == '\'')) {
      const char q = text[pos++];
      bool closed = false;
      while (pos < n) {
        if (text[pos] == q) {
          if (pos + 1 < n && text[pos + 1] == q) {  // a doubled quote stands for one
            value += q;
            pos += 2;
            continue;
          }
          ++pos;
          closed = true;
          break;
        }
        value += text[pos++];
      }
      // Looked up early only so that quoting errors can show the table's spelling; an unknown key
      // is refused further down.
      const KeyName* k = FindKey(written);
      const std::string shown = k ? std::string(k->name) : std::string(written);
      if (!closed) return fail("unterminated quote in the value of '" + shown + "'");
      while (pos < n && IsSpace(text[pos])) ++pos;
      if (pos < n && text[pos] != ';')
        return fail("text after the closing quote in the value of '" + shown + "'");
    } else {
      // An unquoted value runs to the next semicolon and may hold equals signs:
      // "Uri=file:a.db?cache=private" keeps all of "file:a.db?cache=private".
      size_t end = text.find(';', pos);
      if (end == std::string_view::npos) end = n;
      value = std::string(Trim(text.substr(pos, end - pos)));
      pos = end;
    }

    const KeyName* k = FindKey(written);
    if (!k) return fail("unknown key '" + std::string(written) + "'");
    // Each pair is applied as it is read, so a repeated key overwrites its earlier value. A bad
    // value ends the parse even when a later pair would have replaced it.
    if (std::string e = Apply(*k, value, r.options, haveSource, haveUri); !e.empty())
      return fail(std::move(e));
  }
  // Checked after the loop, so the order of the pairs does not matter. The flags are needed
  // because both keys write the same database field, which cannot tell which of them was given.
  if (haveSource && haveUri) return fail("both 'Data Source' and 'Uri' name the database");
  if (!haveSource && !haveUri) return fail("no 'Data Source' or 'Uri' names the database");
  r.options.isUri = haveUri;
  return r;
}

}  // namespace eh::util
