// CoreHelper: digests, Base64, UTF-8 decoding and the regular-expression test.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fcntl.h>
#include <openssl/evp.h>
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "engine/Handle.h"
#include "util/CoreHelper.h"

namespace eh::util {

namespace {

using MdCtx = engine::Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using Pcre2Code = engine::Handle<pcre2_code, pcre2_code_free>;
using Pcre2Match = engine::Handle<pcre2_match_data, pcre2_match_data_free>;

// Each byte as exactly two lowercase hex digits, no separators.
std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0xF];
  }
  return out;
}

// A running MD5; throws only when OpenSSL itself fails (no MD5 provider, no memory).
class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.Get(), EVP_md5(), nullptr) != 1)
      throw CoreHelperError("MD5: the digest is not available");
  }
  void Update(const void* p, size_t n) {
    if (EVP_DigestUpdate(ctx_.Get(), p, n) != 1) throw CoreHelperError("MD5: digest update failed");
  }
  std::string HexDigest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.Get(), md, &len) != 1)
      throw CoreHelperError("MD5: digest final failed");
    return Hex(md, len);
  }

 private:
  MdCtx ctx_;
};

}  // namespace

std::optional<std::string> CoreHelper::GetFileMD5(const std::string& fileName) {
  // Opened for reading only: a digest has no reason to ask for write access, which would
  // fail on read-only files and packaged assets.
  // A NUL byte would cut the path short and digest another file.
  if (fileName.find('\0') != std::string::npos) return std::nullopt;
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  try {
    Md5 md5;
    char buf[64 * 1024];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (r == 0) break;
      md5.Update(buf, static_cast<size_t>(r));
    }
    return md5.HexDigest();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

std::string Md5Hex(std::string_view buf) {
  Md5 md5;
  md5.Update(buf.data(), buf.size());
  return md5.HexDigest();
}

}  // namespace

std::string CoreHelper::MD5String(std::string_view str) {
  return Md5Hex(str);
}

std::string CoreHelper::MD5Buf(const engine::Bytes& buf) {
  return Md5Hex(buf.data);
}

std::string CoreHelper::EncodeBase64(const engine::Bytes& bytes) {
  const std::string_view buf = bytes.data;
  // EVP_EncodeBlock writes no line breaks and pads; its length is an int, so feed it
  // whole 3-byte groups in slices that stay far below that limit.
  constexpr size_t kSlice = 3 * 1024 * 1024;
  std::string out;
  out.reserve((buf.size() + 2) / 3 * 4);
  for (size_t pos = 0; pos < buf.size(); pos += kSlice) {
    size_t n = std::min(kSlice, buf.size() - pos);
    size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4 + 1);  // EVP_EncodeBlock adds a terminating zero
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                              reinterpret_cast<const unsigned char*>(buf.data() + pos),
                              static_cast<int>(n));
    out.resize(at + static_cast<size_t>(len));
  }
  return out;
}

std::string CoreHelper::ByteToString(const engine::Bytes& bytes) {
  const std::string_view buff = bytes.data;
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

bool CoreHelper::RegexMatch(const std::optional<std::string>& str,
                            const std::optional<std::string>& reg, bool isMultiLine) {
  if (!str || !reg) return false;
  // Unicode mode so "." and classes work on characters, as the scripts' patterns were
  // written for; a subject with invalid UTF-8 still matches where it is valid.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (isMultiLine) options |= PCRE2_MULTILINE;
  int err = 0;
  PCRE2_SIZE errOffset = 0;
  Pcre2Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(reg->data()), reg->size(), options,
                               &err, &errOffset, nullptr));
  if (!code) return false;
  Pcre2Match md(pcre2_match_data_create_from_pattern(code.Get(), nullptr));
  if (!md) return false;
  int rc = pcre2_match(code.Get(), reinterpret_cast<PCRE2_SPTR>(str->data()), str->size(), 0, 0,
                       md.Get(), nullptr);
  return rc >= 0;  // no match and every match error (limits, bad UTF) answer false
}

}  // namespace eh::util
