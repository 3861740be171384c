// Text from bytes that may not be valid UTF-8 (a script file in some other encoding).
//
// Thread: any (a pure function).
#pragma once

#include <string>
#include <string_view>

namespace eh::engine {

// Decodes bytes as UTF-8 into UTF-8 text: each maximal invalid subpart (Unicode's
// "substitution of maximal subparts") becomes one U+FFFD; valid input comes back as is.
std::string ValidUtf8(std::string_view bytes);

}  // namespace eh::engine
