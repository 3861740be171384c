// Percent-escaping of form fields (application/x-www-form-urlencoded), shared by the web
// requests that post forms or read file:// paths and by host code that builds or reads
// form strings itself.
//
// Thread: any (pure functions).
#pragma once

#include <string>
#include <string_view>

namespace eh::engine {

// Keeps the RFC 3986 unreserved characters (letters, digits, "-", ".", "_", "~") and
// writes every other byte as %XX (upper-case hex): a blank becomes "%20", so the result
// holds no "&", "=" or "+". Bytes are taken as they are (UTF-8 text stays UTF-8).
std::string FormEscape(std::string_view s);

// The reverse of FormEscape, in form style: "%XX" gives its byte and "+" a blank. A "%"
// not followed by two hex digits is kept as it is.
std::string FormUnescape(std::string_view s);

// The same for a URL's path, where "+" is itself: only "%XX" is decoded.
std::string PercentUnescape(std::string_view s);

}  // namespace eh::engine
