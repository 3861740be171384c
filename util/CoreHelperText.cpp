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
#include "engine/Utf8.h"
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
  return engine::ValidUtf8(bytes.data);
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
