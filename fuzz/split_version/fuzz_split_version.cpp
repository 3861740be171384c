// Fuzz target for the version-file split of the boot check. Input: the text of a
// "version.txt", packaged or written to the update directory from what a server sent.
// The split never fails, and it finds what the format defines: the first run of digits
// followed by blanks or tabs and another run of digits (minor, then major), both parsed
// as 32-bit signed integers, else 0/0.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "boot/Main.h"
#include "fuzz/FuzzCheck.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool Parse(std::string_view s, int& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// A digit run that is not followed by blanks and a digit cannot start the pair, nor can
// any part of it, so the first run that is followed so is the pair's first number.
void Expected(std::string_view s, int& minor, int& major) {
  minor = major = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (!IsDigit(s[i])) {
      ++i;
      continue;
    }
    const size_t a = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    size_t b = i;
    while (b < s.size() && IsBlank(s[b])) ++b;
    if (b == i || b == s.size() || !IsDigit(s[b])) continue;
    size_t c = b;
    while (c < s.size() && IsDigit(s[c])) ++c;
    int x = 0, y = 0;
    if (Parse(s.substr(a, i - a), x) && Parse(s.substr(b, c - b), y)) {
      minor = x;
      major = y;
    }
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int minor = -1, major = -1;
  eh::boot::Main::SplitVersion(std::nullopt, minor, major);  // no file: 0/0
  FUZZ_CHECK(minor == 0 && major == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int minor = -1, major = -1;
  eh::boot::Main::SplitVersion(text, minor, major);
  int wantMinor = 0, wantMajor = 0;
  Expected(text, wantMinor, wantMajor);
  FUZZ_CHECK(minor == wantMinor && major == wantMajor);
  return 0;
}
