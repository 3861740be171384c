#include "engine/Utf8.h"

namespace eh::engine {

std::string ValidUtf8(std::string_view buff) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(buff.data());
  const size_t n = buff.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte for each lead byte (the table of
    // well-formed sequences); the third and fourth bytes are always 80..BF.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // no overlong forms
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    if (len == 0) {  // a byte that can never start a sequence: one U+FFFD of its own
      out += kReplacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short is one maximal
    // subpart, replaced once, and the byte that broke it is looked at afresh.
    size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char c = p[i + k];
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++k;
    }
    if (k == len)
      out.append(buff.data() + i, len);
    else
      out += kReplacement;
    i += k;
  }
  return out;
}

}  // namespace eh::engine
