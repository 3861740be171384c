/*
 * Escapes byte by byte for forms, and decodes through one shared loop whose flag decides whether
 * "+" means a blank.
 */
#include "engine/UrlEscape.h"

namespace eh::engine {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Plain range tests, so the locale plays no part and bytes from 0x80 up are always escaped.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string Unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (plusIsBlank && s[i] == '+') {
      out.push_back(' ');
      continue;
    }
    // Both digits must lie inside s: in "%4" at the end, i + 2 equals the size and the "%" is
    // copied.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the digits, so output is never decoded twice: "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::string FormEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (char ch : s) {
    // Unsigned keeps the kHex index within 0 to 15: 0xE9 gives 14 and 9, "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string FormUnescape(std::string_view s) {
  return Unescape(s, true);
}

std::string PercentUnescape(std::string_view s) {
  return Unescape(s, false);
}

}  // namespace eh::engine
