// The connection-string parser of SqLiteHelper.
#include "util/SqliteConnectionString.h"

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct UriParameter {
  std::string name, value;
};

// The query of a "file:" URI read the way SQLite reads it, so that what is checked here
// is what SQLite would act on: it starts at the first literal '?' of the path (past the
// authority of "file://"), ends at '#'; '&' separates parameters, the first '=' a name
// from its value; %HH is decoded (a decoded '&', '=' or '?' separates nothing); %00 drops
// the rest of the name or value it appears in; a parameter with an empty name is skipped
// up to the next '&'; a name without '=' has an empty value.
// path receives the text before the query.
std::vector<UriParameter> ReadUriQuery(std::string_view uri, std::string_view& path) {
  std::vector<UriParameter> out;
  size_t i = 5;  // past "file:"
  if (uri.substr(i, 2) == "//") {
    i = uri.find('/', i + 2);
    if (i == std::string_view::npos) i = uri.size();
  }
  size_t stop = uri.find_first_of("?#", i);
  if (stop == std::string_view::npos) stop = uri.size();
  path = uri.substr(0, stop);
  if (stop == uri.size() || uri[stop] == '#') return out;
  const size_t n = uri.size();
  i = stop + 1;
  bool inValue = false;
  std::string text;
  UriParameter p;
  auto finish = [&] {
    if (inValue) {
      p.value = std::move(text);
    } else {
      p.name = std::move(text);
      p.value.clear();
    }
    out.push_back(std::move(p));
    p = {};
    text.clear();
    inValue = false;
  };
  while (i < n && uri[i] != '#') {
    const char c = uri[i++];
    if (c == '%' && i + 1 < n && HexValue(uri[i]) >= 0 && HexValue(uri[i + 1]) >= 0) {
      const int octet = HexValue(uri[i]) * 16 + HexValue(uri[i + 1]);
      i += 2;
      if (octet == 0) {
        while (i < n && uri[i] != '#' && (inValue || (uri[i] != '=' && uri[i] != '&')) &&
               (!inValue || uri[i] != '&'))
          ++i;
        continue;
      }
      text += static_cast<char>(octet);
      continue;
    }
    if (!inValue && (c == '&' || c == '=')) {
      if (text.empty()) {
        // No name: the parameter is skipped, its value with it.
        if (c == '=')
          while (i < n && uri[i] != '#' && uri[i - 1] != '&') ++i;
        continue;
      }
      if (c == '&') {
        finish();
      } else {
        p.name = std::move(text);
        text.clear();
        inValue = true;
      }
      continue;
    }
    if (inValue && c == '&') {
      finish();
      continue;
    }
    text += c;
  }
  if (inValue || !text.empty()) finish();
  return out;
}

// Only the parameters that choose the access mode (short of an in-memory database) and
// the cache are allowed: the others pick another VFS, declare a file immutable, turn off
// locking, and so on, which no script should choose. The URI SQLite is given is rebuilt
// from what was checked.
std::string CheckUri(std::string_view uri, std::string& rebuilt) {
  std::string_view path;
  const std::vector<UriParameter> params = ReadUriQuery(uri, path);
  rebuilt = std::string(path);
  bool haveMode = false, haveCache = false;
  for (const UriParameter& p : params) {
    const bool mode = p.name == "mode", cache = p.name == "cache";
    if (!mode && !cache)
      return "the parameter '" + p.name + "' of 'Uri' is not allowed (only mode and cache)";
    bool& seen = mode ? haveMode : haveCache;
    if (seen) return "the parameter '" + p.name + "' of 'Uri' is given twice";
    seen = true;
    if (mode && p.value != "ro" && p.value != "rw" && p.value != "rwc")
      return "bad value '" + p.value + "' for the parameter 'mode' of 'Uri' (ro, rw or rwc)";
    if (cache && p.value != "shared" && p.value != "private")
      return "bad value '" + p.value + "' for the parameter 'cache' of 'Uri' (shared or private)";
    rebuilt += (&p == &params.front() ? "?" : "&") + p.name + "=" + p.value;
  }
  return {};
}

// Applies one pair; answers the error text, or "" when the value is good.
std::string Apply(const KeyName& k, std::string_view v, SqliteConnectionOptions& o,
                  bool& haveSource, bool& haveUri) {
  const std::string_view name = k.name;
  if (v.find('\0') != std::string_view::npos)
    return "bad value for '" + std::string(name) + "' (it holds a NUL byte)";
  switch (k.key) {
    case Key::DataSource:
      if (v.empty()) return BadValue(v, name, "a file path or :memory:");
      o.database = std::string(v);
      haveSource = true;
      return {};
    case Key::Uri: {
      if (!v.starts_with("file:")) return BadValue(v, name, "a file: URI");
      if (std::string e = CheckUri(v, o.database); !e.empty()) return e;
      haveUri = true;
      return {};
    }
    case Key::Version:
      if (v != "3") return BadValue(v, name, "only 3 is supported");
      return {};
    case Key::JournalMode:
      if (!OneOf(v, {"delete", "truncate", "persist", "memory", "wal", "off"}))
        return BadValue(v, name, "Delete, Truncate, Persist, Memory, WAL or Off");
      o.journalMode = UpperCase(v);
      return {};
    case Key::Synchronous:
      if (!OneOf(v, {"off", "normal", "full", "extra"}))
        return BadValue(v, name, "Off, Normal, Full or Extra");
      o.synchronous = UpperCase(v);
      return {};
    case Key::CacheSize: {
      auto n = ParseInt(v, INT32_MIN, INT32_MAX);
      if (!n) return BadValue(v, name, "an integer");
      o.cacheSize = static_cast<int>(*n);
      return {};
    }
    case Key::PageSize: {
      auto n = ParseInt(v, 512, 65536);
      if (!n || (*n & (*n - 1)) != 0) return BadValue(v, name, "a power of two from 512 to 65536");
      o.pageSize = static_cast<int>(*n);
      return {};
    }
    case Key::DefaultTimeout: {
      // Seconds; their milliseconds must fit SQLite's int busy timeout.
      auto n = ParseInt(v, 0, INT32_MAX / 1000);
      if (!n) return BadValue(v, name, "whole seconds from 0 to 2147483");
      o.defaultTimeoutSeconds = static_cast<int>(*n);
      return {};
    }
    case Key::ReadOnly:
    case Key::FailIfMissing:
    case Key::Pooling: {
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
  auto fail = [&r](std::string e) {
    r.error = std::move(e);
    return r;
  };
  bool haveSource = false, haveUri = false;
  unsigned seen = 0;  // a bit per Key given
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    if (IsSpace(text[pos]) || text[pos] == ';') {
      ++pos;
      continue;
    }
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
      const KeyName* k = FindKey(written);
      const std::string shown = k ? std::string(k->name) : std::string(written);
      if (!closed) return fail("unterminated quote in the value of '" + shown + "'");
      while (pos < n && IsSpace(text[pos])) ++pos;
      if (pos < n && text[pos] != ';')
        return fail("text after the closing quote in the value of '" + shown + "'");
    } else {
      size_t end = text.find(';', pos);
      if (end == std::string_view::npos) end = n;
      value = std::string(Trim(text.substr(pos, end - pos)));
      pos = end;
    }

    const KeyName* k = FindKey(written);
    if (!k) return fail("unknown key '" + std::string(written) + "'");
    // Which of two values was meant is anybody's guess: a later one might undo an earlier
    // "Read Only", say.
    const auto bit = 1u << static_cast<unsigned>(k->key);
    if (seen & bit) return fail("the key '" + std::string(k->name) + "' is given twice");
    seen |= bit;
    if (std::string e = Apply(*k, value, r.options, haveSource, haveUri); !e.empty())
      return fail(std::move(e));
  }
  if (haveSource && haveUri) return fail("both 'Data Source' and 'Uri' name the database");
  if (!haveSource && !haveUri) return fail("no 'Data Source' or 'Uri' names the database");
  r.options.isUri = haveUri;
  // SQLite reads a name starting with "file:" as a URI; OpenDb opens it as a path.
  if (haveSource && r.options.database.starts_with("file:"))
    r.warnings.push_back("'Data Source' is a file path, not a URI: '" + r.options.database +
                         "' opens the file of that name (a URI goes in 'Uri')");
  return r;
}

}  // namespace eh::util
