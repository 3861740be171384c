#include "engine/ArchiveSignature.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>

#include "engine/ArchiveManifest.h"
#include "engine/Parallel.h"

namespace eh::engine {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

constexpr size_t kSignatureBytes = 64;

// The newest error on this thread's OpenSSL queue, which is left empty: a later
// call must not report an older failure.
std::string OpenSslError() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 15];
  }
  return s;
}

std::string KeyId(EVP_PKEY* key) {
  unsigned char raw[32];
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1)
    throw std::runtime_error("cannot read the public key: " + OpenSslError());
  return Sha256Hex(std::string_view(reinterpret_cast<const char*>(raw), len));
}

// The first 16 hex digits: enough to tell keys apart in a log line.
std::string ShortId(const std::string& id) {
  return id.substr(0, 16);
}

// Hands OpenSSL the passphrase; without one it answers failure, so OpenSSL never
// falls back to prompting on the terminal.
int PassphraseCallback(char* buf, int size, int /*rwflag*/, void* u) {
  const auto* pass = static_cast<const std::string*>(u);
  if (!pass || pass->size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buf, pass->data(), pass->size());
  return static_cast<int>(pass->size());
}

bool IsEd25519(EVP_PKEY* key) {
  return EVP_PKEY_is_a(key, "ED25519") == 1;
}

std::string MemBioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Creates path with mode, refusing an existing file (or link), and writes text.
void WriteNewFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0)
    throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      throw std::runtime_error("cannot write " + path.string() + ": " + why);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  }
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed: " + OpenSslError());
  return Hex(md, len);
}

// ---- public key ----

struct ArchivePublicKey::Impl {
  PkeyPtr key;
  // Verification is rare (once per archive load) and may come from several loader
  // threads: one at a time keeps the key's internal caches out of any race.
  mutable std::mutex mutex;
};

ArchivePublicKey::ArchivePublicKey(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)), id_(KeyId(impl_->key.get())) {}

ArchivePublicKey::~ArchivePublicKey() = default;

std::shared_ptr<const ArchivePublicKey> ArchivePublicKey::FromPem(std::string_view pem,
                                                                  std::string* error) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<const ArchivePublicKey> {
    if (error) *error = why;
    return nullptr;
  };
  if (pem.size() > 64 * 1024) return fail("the text is too long for a public key");
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(OpenSslError());
  PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, PassphraseCallback, nullptr));
  if (!key) return fail("no PEM public key in it (" + OpenSslError() + ")");
  if (!IsEd25519(key.get())) return fail("the key is not an Ed25519 key");
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  try {
    return std::shared_ptr<const ArchivePublicKey>(new ArchivePublicKey(std::move(impl)));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

bool ArchivePublicKey::Verify(std::string_view message, std::string_view signature) const {
  if (signature.size() != kSignatureBytes) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  ERR_clear_error();
  return ok;
}

// ---- signing key ----

struct ArchiveSigningKey::Impl {
  PkeyPtr key;
};

ArchiveSigningKey::ArchiveSigningKey(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)), id_(KeyId(impl_->key.get())) {}
ArchiveSigningKey::~ArchiveSigningKey() = default;
ArchiveSigningKey::ArchiveSigningKey(ArchiveSigningKey&&) noexcept = default;
ArchiveSigningKey& ArchiveSigningKey::operator=(ArchiveSigningKey&&) noexcept = default;

ArchiveSigningKey ArchiveSigningKey::Generate() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throw std::runtime_error("cannot make an Ed25519 key: " + OpenSslError());
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  return ArchiveSigningKey(std::move(impl));
}

ArchiveSigningKey ArchiveSigningKey::FromPemFile(const std::filesystem::path& path,
                                                 const std::optional<std::string>& passphrase) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the signing key " + path.string());
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error(OpenSslError());
  void* u = passphrase ? const_cast<std::string*>(&*passphrase) : nullptr;
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassphraseCallback, u));
  if (!key) {
    const std::string why = OpenSslError();
    if (!passphrase && pem.find("ENCRYPTED PRIVATE KEY") != std::string::npos)
      throw std::runtime_error("the signing key " + path.string() +
                               " is encrypted: give its passphrase");
    throw std::runtime_error("no usable PEM private key in " + path.string() + " (" + why + ")");
  }
  if (!IsEd25519(key.get()))
    throw std::runtime_error("the signing key " + path.string() + " is not an Ed25519 key");
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  return ArchiveSigningKey(std::move(impl));
}

std::string ArchiveSigningKey::PublicPem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), impl_->key.get()) != 1)
    throw std::runtime_error("cannot write the public key: " + OpenSslError());
  return MemBioText(bio.get());
}

void ArchiveSigningKey::WritePemFiles(const std::filesystem::path& privatePath,
                                      const std::filesystem::path& publicPath,
                                      const std::optional<std::string>& passphrase) const {
  for (const auto& p : {privatePath, publicPath}) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(p, ec)))
      throw std::runtime_error(p.string() + " exists; a key is never written over a file");
  }
  BioPtr bio(BIO_new(BIO_s_mem()));
  const EVP_CIPHER* cipher = passphrase ? EVP_aes_256_cbc() : nullptr;
  const int ok =
      bio && PEM_write_bio_PKCS8PrivateKey(
                 bio.get(), impl_->key.get(), cipher,
                 passphrase ? const_cast<char*>(passphrase->data()) : nullptr,
                 passphrase ? static_cast<int>(passphrase->size()) : 0, nullptr, nullptr) == 1;
  if (!ok) throw std::runtime_error("cannot encode the private key: " + OpenSslError());
  std::string privatePem = MemBioText(bio.get());
  WriteNewFile(privatePath, privatePem, 0600);
  // Not left in freed memory longer than needed.
  OPENSSL_cleanse(privatePem.data(), privatePem.size());
  bio.reset();
  try {
    WriteNewFile(publicPath, PublicPem(), 0644);
  } catch (...) {
    ::unlink(privatePath.c_str());  // half a key pair is no use
    throw;
  }
}

std::string ArchiveSigningKey::Sign(std::string_view message) const {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char sig[kSignatureBytes];
  size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    throw std::runtime_error("cannot sign: " + OpenSslError());
  return std::string(reinterpret_cast<const char*>(sig), len);
}

// ---- the manifest ----

namespace detail {
namespace {

constexpr std::string_view kHeaderLine = "emberhost signed archive 1";
constexpr size_t kMaxManifestBytes = 16u << 20;

struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

bool IsReserved(const char* name) {
  return std::strcmp(name, kArchiveManifestEntry) == 0 ||
         std::strcmp(name, kArchiveSignatureEntry) == 0;
}

// Fetched once: an implicit fetch on every digest would cost more than hashing a small
// entry.
const EVP_MD* Sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

// An entry's inflated bytes, at most limit of them.
bool ReadWhole(zip_t* z, zip_uint64_t index, size_t limit, std::string& out, std::string& error) {
  ZipFilePtr f(zip_fopen_index(z, index, 0));
  if (!f) {
    error = zip_strerror(z);
    return false;
  }
  char buf[16 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) {
      error = zip_file_strerror(f.get());
      return false;
    }
    if (n == 0) return true;
    if (static_cast<size_t>(n) > limit - out.size()) {
      error = "it is larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// The directory record of entry index, with every fact the manifest binds. False with
// the reason when any is missing or the entry is encrypted.
bool StatEntry(zip_t* z, zip_uint64_t index, zip_stat_t& st, std::string& error) {
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
    error = std::string("cannot read an entry: ") + zip_strerror(z);
    return false;
  }
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                   ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((st.valid & kNeeded) != kNeeded) {
    error = std::string("entry ") + st.name + " lacks its sizes or checksum";
    return false;
  }
  if (st.encryption_method != ZIP_EM_NONE) {
    error = std::string("entry ") + st.name + " is encrypted";
    return false;
  }
  return true;
}

// Reads entry index's st.comp_size stored bytes straight into out, which has room for
// them: no buffer between libzip and the caller.
bool ReadStored(zip_t* z, zip_uint64_t index, const zip_stat_t& st, char* out, std::string& error) {
  ZipFilePtr f(zip_fopen_index(z, index, ZIP_FL_COMPRESSED));
  if (!f) {
    error = std::string("cannot read entry ") + st.name + ": " + zip_strerror(z);
    return false;
  }
  uint64_t got = 0;
  while (got < st.comp_size) {
    const zip_int64_t n = zip_fread(f.get(), out + got, st.comp_size - got);
    if (n < 0) {
      error = std::string("cannot read entry ") + st.name + ": " + zip_file_strerror(f.get());
      return false;
    }
    if (n == 0) {
      error = std::string("entry ") + st.name + " is shorter than its stored size";
      return false;
    }
    got += static_cast<uint64_t>(n);
  }
  return true;
}

// Hex SHA-256 of n bytes into hex (64 digits); ctx is reused across entries.
bool Digest(EVP_MD_CTX* ctx, const char* p, size_t n, char (&hex)[64], std::string& error) {
  unsigned char md[32];
  unsigned int mdLen = 0;
  if (EVP_DigestInit_ex(ctx, Sha256(), nullptr) != 1 || EVP_DigestUpdate(ctx, p, n) != 1 ||
      EVP_DigestFinal_ex(ctx, md, &mdLen) != 1 || mdLen != sizeof md) {
    error = OpenSslError();
    return false;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof md; ++i) {
    hex[2 * i] = kDigits[md[i] >> 4];
    hex[2 * i + 1] = kDigits[md[i] & 15];
  }
  return true;
}

// The facts of entry index, its digest taken over the bytes as stored: hashing those
// costs a fraction of inflating them. False with the reason when it cannot be read.
// scratch holds the stored bytes meanwhile; hex receives 64 digits.
bool Facts(zip_t* z, zip_uint64_t index, EVP_MD_CTX* ctx, zip_stat_t& st, char (&hex)[64],
           std::string& scratch, std::string& error) {
  if (!StatEntry(z, index, st, error)) return false;
  scratch.resize(st.comp_size);
  return ReadStored(z, index, st, scratch.data(), error) &&
         Digest(ctx, scratch.data(), scratch.size(), hex, error);
}

using EntryLine = ManifestLine;

template <class T>
bool ParseNumber(std::string_view s, T& v, int base = 10) {
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  return ec == std::errc() && p == s.data() + s.size();
}

// Without branches or an early exit: digests are random digits and letters, so a
// branch per character mispredicts about half the time, and 3,000 manifest lines then
// cost as much as hashing the archive.
bool IsLowerHex(std::string_view s) {
  bool ok = true;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    ok &= (static_cast<unsigned char>(u - '0') < 10) | (static_cast<unsigned char>(u - 'a') < 6);
  }
  return ok;
}

// Cuts the next blank-separated field off line.
std::string_view NextField(std::string_view& line) {
  const size_t sp = line.find(' ');
  std::string_view f = line.substr(0, sp);
  line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  return f;
}

bool ParseEntryLine(std::string_view line, EntryLine& e) {
  if (NextField(line) != "entry") return false;
  e.sha = NextField(line);
  const std::string_view method = NextField(line), crc = NextField(line), stored = NextField(line),
                         size = NextField(line);
  if (e.sha.size() != 64 || !IsLowerHex(e.sha) || crc.size() != 8 || !IsLowerHex(crc)) return false;
  if (!ParseNumber(method, e.method) || !ParseNumber(crc, e.crc, 16) ||
      !ParseNumber(stored, e.storedSize) || !ParseNumber(size, e.size) || line.empty())
    return false;
  e.name = line;
  return true;
}

// A version number of a manifest or a version text: decimal, 1 to 2^31-1, no sign.
bool ParseVersionNumber(std::string_view s, int& v) {
  return !s.empty() && s[0] != '+' && s[0] != '-' && ParseNumber(s, v) && v > 0;
}

// "version <minor> <major>", one blank each.
bool ParseVersionLine(std::string_view line, ArchiveVersion& v) {
  if (NextField(line) != "version") return false;
  const std::string_view minor = NextField(line);
  return ParseVersionNumber(minor, v.minor) && ParseVersionNumber(line, v.major);
}

// Everything but the digest: compared before an entry's bytes are read, so the check
// never copies more than the signed manifest lists.
bool SameDirectoryFacts(const EntryLine& e, const zip_stat_t& st) {
  return e.name == st.name && e.method == st.comp_method && e.crc == st.crc &&
         e.storedSize == st.comp_size && e.size == st.size;
}

bool SameFacts(const EntryLine& e, const zip_stat_t& st, const char (&hex)[64]) {
  return SameDirectoryFacts(e, st) && e.sha == std::string_view(hex, 64);
}

// Why the entries differ from the manifest, once the walk in order found that they do:
// an entry the manifest does not list, one it lists that is missing, one whose facts
// differ, or else the order.
std::string ExplainMismatch(zip_t* z, const std::vector<EntryLine>& listed, EVP_MD_CTX* ctx) {
  std::set<std::string_view> listedNames, archiveNames;
  for (const auto& e : listed) listedNames.insert(e.name);
  const zip_int64_t n = zip_get_num_entries(z, 0);
  std::vector<zip_uint64_t> indices;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!name || IsReserved(name)) continue;
    if (!listedNames.count(name))
      return std::string("entry ") + name + " is not listed in its signed manifest";
    archiveNames.insert(name);  // libzip keeps the name while the archive is open
    indices.push_back(static_cast<zip_uint64_t>(i));
  }
  for (const auto& e : listed)
    if (!archiveNames.count(e.name))
      return "entry " + std::string(e.name) + " of its signed manifest is missing";
  std::string scratch;
  for (zip_uint64_t i : indices) {
    zip_stat_t st;
    char hex[64];
    std::string error;
    if (!Facts(z, i, ctx, st, hex, scratch, error)) return error;
    for (const auto& e : listed)
      if (e.name == st.name && !SameFacts(e, st, hex))
        return std::string("entry ") + st.name + " differs from its signed manifest";
  }
  return "its entries are not in the order of its signed manifest";
}

// Whether each entry's bytes in region have the digest its manifest line lists (same),
// or false with the reason when hashing itself fails. A large archive is hashed on a
// few threads at once: its entries are disjoint spans of one region, each thread has
// its own context and its own answer, and all are joined before this returns.
bool DigestsMatch(const char* region, const std::vector<CheckedEntry>& entries,
                  const std::vector<EntryLine>& listed, bool& same, std::string& error) {
  const size_t n = entries.size();
  const uint64_t bytes = n ? entries[n - 1].offset + entries[n - 1].storedSize : 0;
  const size_t parts = PartsFor(bytes);
  // Part p hashes the entries that start in its share of the region's bytes.
  std::vector<size_t> cut(parts + 1, n);
  cut[0] = 0;
  for (size_t p = 1; p < parts; ++p)
    cut[p] = static_cast<size_t>(
        std::lower_bound(entries.begin(), entries.end(), bytes * p / parts,
                         [](const CheckedEntry& e, uint64_t o) { return e.offset < o; }) -
        entries.begin());
  std::vector<char> matched(parts, 0);
  std::vector<std::string> errors(parts);
  auto hashPart = [&](size_t p) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) {
      errors[p] = OpenSslError();
      return;
    }
    for (size_t i = cut[p]; i < cut[p + 1]; ++i) {
      char hex[64];
      if (!Digest(ctx.get(), region + entries[i].offset, entries[i].storedSize, hex, errors[p]))
        return;
      if (listed[i].sha != std::string_view(hex, sizeof hex)) return;
    }
    matched[p] = 1;
  };
  RunParts(parts, hashPart);
  for (const auto& e : errors)
    if (!e.empty()) {
      error = e;
      return false;
    }
  same = std::all_of(matched.begin(), matched.end(), [](char m) { return m != 0; });
  return true;
}

// The manifest's lines, one at a time; a line is only whole with its line break.
class ManifestLines {
 public:
  explicit ManifestLines(std::string_view text) : rest_(text) {}
  bool Next(std::string_view& line) {
    const size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) return false;
    line = rest_.substr(0, nl);
    rest_.remove_prefix(nl + 1);
    return true;
  }
  // What is left after the last whole line.
  std::string_view Rest() const { return rest_; }
  // The header line and the key line; false when they are not there as this host writes
  // them. keyId: the key line's id.
  bool Head(std::string_view& keyId) {
    std::string_view header, keyLine;
    if (!Next(header) || header != kHeaderLine || !Next(keyLine) || keyLine.substr(0, 4) != "key ")
      return false;
    keyId = keyLine.substr(4);
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace

bool ReadStoredEntries(zip_t* z, std::vector<StoredEntry>& out, std::string& error) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) {
    error = OpenSslError();
    return false;
  }
  std::string scratch;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (name && IsReserved(name)) continue;
    zip_stat_t st;
    char hex[64];
    if (!Facts(z, static_cast<zip_uint64_t>(i), ctx.get(), st, hex, scratch, error)) return false;
    StoredEntry e;
    e.name = st.name;
    e.method = st.comp_method;
    e.crc = st.crc;
    e.storedSize = st.comp_size;
    e.size = st.size;
    e.sha256.assign(hex, sizeof hex);
    out.push_back(std::move(e));
  }
  return true;
}

std::string FormatManifest(const std::string& keyId, const std::vector<StoredEntry>& entries,
                           const ArchiveRelease& release) {
  std::string m(kHeaderLine);
  m += "\nkey " + keyId + "\n";
  if (release.version) m += "version " + release.version->Text() + "\n";
  if (!release.packageId.empty()) m += "package " + release.packageId + "\n";
  for (const auto& e : entries) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(e.crc));
    m += "entry " + e.sha256 + " " + std::to_string(e.method) + " " + crc + " " +
         std::to_string(e.storedSize) + " " + std::to_string(e.size) + " " + e.name + "\n";
  }
  return m;
}

bool ParseManifest(std::string_view text, ParsedManifest& out, std::string& why) {
  ManifestLines lines(text);
  ParsedManifest parsed;
  if (!lines.Head(parsed.keyId)) {
    why = "its manifest is not in a form this host reads";
    return false;
  }
  std::string_view line;
  int lineNo = 2;
  auto malformed = [&] {
    why = "its signed manifest is malformed at line " + std::to_string(lineNo);
    return false;
  };
  // The release lines, each at most once and in this order, stand before the entries.
  bool more = lines.Next(line);
  if (more) ++lineNo;
  if (more && line.substr(0, 8) == "version ") {
    ArchiveVersion v;
    if (!ParseVersionLine(line, v)) return malformed();
    parsed.release.version = v;
    if ((more = lines.Next(line))) ++lineNo;
  }
  if (more && line.substr(0, 8) == "package ") {
    const std::string_view id = line.substr(8);
    if (!ArchiveRelease::IsValidPackageId(id)) return malformed();
    parsed.release.packageId = std::string(id);
    if ((more = lines.Next(line))) ++lineNo;
  }
  while (more) {
    EntryLine e;
    if (!ParseEntryLine(line, e)) return malformed();
    parsed.entries.push_back(e);
    if ((more = lines.Next(line))) ++lineNo;
  }
  if (!lines.Rest().empty()) {
    why = "its signed manifest does not end with a line break";
    return false;
  }
  out = std::move(parsed);
  return true;
}

namespace {

// Reads z's manifest and signature and checks that key signed the manifest: Verified with
// both in manifest and signature, Unsigned when z has neither, else Refused with why.
SignatureState VerifyManifest(zip_t* z, const ArchivePublicKey& key, std::string& manifest,
                              std::string& signature, std::string& why) {
  const zip_int64_t mi = zip_name_locate(z, kArchiveManifestEntry, 0);
  const zip_int64_t si = zip_name_locate(z, kArchiveSignatureEntry, 0);
  if (mi < 0 && si < 0) return SignatureState::Unsigned;
  auto refuse = [&](std::string reason) {
    why = std::move(reason);
    return SignatureState::Refused;
  };
  if (mi < 0) return refuse("its signature has no manifest");
  if (si < 0) return refuse("its manifest has no signature");

  std::string error;
  if (!ReadWhole(z, static_cast<zip_uint64_t>(mi), kMaxManifestBytes, manifest, error))
    return refuse("its manifest cannot be read: " + error);
  if (!ReadWhole(z, static_cast<zip_uint64_t>(si), 1024, signature, error))
    return refuse("its signature cannot be read: " + error);
  if (signature.size() != kSignatureBytes)
    return refuse("its signature is not an Ed25519 signature");

  ManifestLines lines(manifest);
  std::string_view keyId;
  if (!lines.Head(keyId)) return refuse("its manifest is not in a form this host reads");
  const std::string signedBy(keyId);
  // Named only to explain a refusal: the signature check below is what decides.
  if (signedBy != key.Id())
    return refuse("it is signed with another key (" + ShortId(signedBy) +
                  "), not with the package's key (" + ShortId(key.Id()) + ")");
  if (!key.Verify(manifest, signature))
    return refuse("its signature does not verify with the package's key");
  return SignatureState::Verified;
}

}  // namespace

SignatureState CheckSignature(zip_t* z, const ArchivePublicKey& key, std::string& why,
                              CheckedArchive& checked) {
  std::string manifest, signature, error;
  if (const auto state = VerifyManifest(z, key, manifest, signature, why);
      state != SignatureState::Verified)
    return state;
  auto refuse = [&](std::string reason) {
    why = std::move(reason);
    return SignatureState::Refused;
  };

  ParsedManifest parsed;
  if (!ParseManifest(manifest, parsed, error)) return refuse(error);
  const std::vector<EntryLine>& listed = parsed.entries;

  // What a read may take: one region for every entry's stored bytes, the manifest and
  // its signature, sized from the verified manifest.
  uint64_t total = manifest.size() + signature.size();
  for (const auto& e : listed) {
    if (e.method != ZIP_CM_STORE && e.method != ZIP_CM_DEFLATE)
      return refuse("entry " + std::string(e.name) + " is compressed with method " +
                    std::to_string(e.method) + ", which signed archives do not use");
    if (total + e.storedSize < total)
      return refuse("entry " + std::string(e.name) + " is too large for a signed archive");
    total += e.storedSize;
  }
  CheckedArchive out;
  out.stored.reset(new (std::nothrow) char[total ? total : 1]);
  if (!out.stored) return refuse("there is not enough memory to check it");
  out.entries.reserve(listed.size() + 2);

  // The manifest lists the entries in the archive's order, so one walk compares them.
  // Each entry's bytes are read once, into the region, and hashed there: what a later
  // read inflates is exactly what was hashed.
  const zip_int64_t n = zip_get_num_entries(z, 0);
  size_t next = 0;
  uint64_t at = 0;
  bool same = true;
  for (zip_int64_t i = 0; i < n && same; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(z, index, 0);
    if (name && IsReserved(name)) continue;
    zip_stat_t st;
    if (!StatEntry(z, index, st, error)) return refuse(error);
    same = next < listed.size() && SameDirectoryFacts(listed[next], st);
    if (!same) break;
    if (!ReadStored(z, index, st, out.stored.get() + at, error)) return refuse(error);
    out.entries.push_back({{}, st.comp_method, at, st.comp_size, st.size});
    at += st.comp_size;
    ++next;
  }
  same = same && next == listed.size();
  if (same && !DigestsMatch(out.stored.get(), out.entries, listed, same, error))
    return refuse(error);
  if (!same) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) return refuse(OpenSslError());
    return refuse(ExplainMismatch(z, listed, ctx.get()));
  }

  // The entries' names are views into the manifest, which the region keeps: the walk
  // found them equal to the archive's, and they outlive the zip handle.
  char* keptManifest = out.stored.get() + at;
  for (const auto* kept : {&manifest, &signature}) {
    std::memcpy(out.stored.get() + at, kept->data(), kept->size());
    out.entries.push_back({kept == &manifest ? kArchiveManifestEntry : kArchiveSignatureEntry,
                           ZIP_CM_STORE, at, kept->size(), kept->size()});
    at += kept->size();
  }
  for (size_t i = 0; i < listed.size(); ++i)
    out.entries[i].name = std::string_view(keptManifest + (listed[i].name.data() - manifest.data()),
                                           listed[i].name.size());
  out.release = std::move(parsed.release);
  checked = std::move(out);
  return SignatureState::Verified;
}

}  // namespace detail

// ---- releases ----

std::string ArchiveVersion::Text() const {
  return std::to_string(minor) + " " + std::to_string(major);
}

std::optional<ArchiveVersion> ArchiveVersion::Parse(std::string_view text) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  auto isSpace = [&](char c) { return isBlank(c) || c == '\n' || c == '\r'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  size_t i = 0;
  while (i < text.size() && !isBlank(text[i])) ++i;
  const std::string_view minor = text.substr(0, i);
  while (i < text.size() && isBlank(text[i])) ++i;
  const std::string_view major = text.substr(i);
  ArchiveVersion v;
  if (minor.size() == text.size() || !detail::ParseVersionNumber(minor, v.minor) ||
      !detail::ParseVersionNumber(major, v.major))
    return std::nullopt;
  return v;
}

bool IsOlder(const ArchiveVersion& a, const ArchiveVersion& b) {
  return a.major < b.major || (a.major == b.major && a.minor < b.minor);
}

bool ArchiveRelease::IsValidPackageId(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::optional<std::string> ReleaseRefusal(const ArchiveRelease& release,
                                          const ReleaseRequirement& need) {
  if (need.packageId.empty()) return "the package has no identity to check it against";
  if (release.packageId.empty()) return std::string("its signed manifest names no package");
  if (release.packageId != need.packageId)
    return "it is signed for package " + release.packageId + ", not for this package (" +
           need.packageId + ")";
  if (!release.version) return std::string("its signed manifest carries no version");
  const ArchiveVersion& v = *release.version;
  if (need.packaged && IsOlder(v, *need.packaged))
    return "its signed version " + v.Text() + " is older than the packaged version " +
           need.packaged->Text();
  if (need.highestRun && IsOlder(v, *need.highestRun))
    return "its signed version " + v.Text() + " is older than version " + need.highestRun->Text() +
           ", which this data folder has already run";
  return std::nullopt;
}

std::optional<ArchiveRelease> ReadSignedRelease(const std::filesystem::path& path,
                                                const ArchivePublicKey& key, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<ArchiveRelease> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  int err = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> z(zip_open(path.c_str(), ZIP_RDONLY, &err),
                                                   &zip_discard);
  if (!z) return fail("it is not a readable archive");
  std::string manifest, signature, reason;
  switch (detail::VerifyManifest(z.get(), key, manifest, signature, reason)) {
    case detail::SignatureState::Unsigned:
      return fail("it is not signed");
    case detail::SignatureState::Refused:
      return fail(std::move(reason));
    case detail::SignatureState::Verified:
      break;
  }
  detail::ParsedManifest parsed;
  if (!detail::ParseManifest(manifest, parsed, reason)) return fail(std::move(reason));
  return std::move(parsed.release);
}

}  // namespace eh::engine
