// Ed25519 keys for signed asset archives (OpenSSL).
//
// A signed archive carries two extra entries: a manifest listing every other entry with
// the facts that decide what reading it gives (compression method, CRC-32, stored and
// inflated sizes, and the SHA-256 of its bytes as stored), and the Ed25519 signature of
// that manifest. The digest is taken over the stored (compressed) bytes: inflating is a
// pure function of them and of the bound method, so the entry's content is fixed by the
// signature, and checking a whole archive costs a hash of its compressed size only.
//
//   auto signer = ArchiveSigningKey::FromPemFile("release-key");     // emberhost pack --sign
//   WriteArchive(out, entries, &signer);
//   auto key = ArchivePublicKey::FromPem(pemText, &error);           // the package's key
//   AssetArchive::FromFile(out, &error, {key, /*requireSigned=*/true});
//
// Thread: any. A public key is immutable once made; a signing key is used by one thread
// at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace eh::engine {

// Entry names a signed archive reserves for itself.
inline constexpr const char* kArchiveManifestEntry = "emberhost.manifest";
inline constexpr const char* kArchiveSignatureEntry = "emberhost.manifest.sig";

class ArchivePublicKey {
 public:
  // From PEM text ("-----BEGIN PUBLIC KEY-----", as `emberhost keygen` writes it).
  // nullptr when the text holds no Ed25519 public key, with the reason in *error.
  static std::shared_ptr<const ArchivePublicKey> FromPem(std::string_view pem,
                                                         std::string* error = nullptr);
  ~ArchivePublicKey();
  ArchivePublicKey(const ArchivePublicKey&) = delete;
  ArchivePublicKey& operator=(const ArchivePublicKey&) = delete;

  bool Verify(std::string_view message, std::string_view signature) const;
  // Hex SHA-256 of the raw 32-byte key: names the key in manifests and log lines.
  const std::string& Id() const { return id_; }

 private:
  struct Impl;
  explicit ArchivePublicKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string id_;
};

class ArchiveSigningKey {
 public:
  // Throws std::runtime_error when OpenSSL cannot make a key.
  static ArchiveSigningKey Generate();
  // Reads a PKCS#8 PEM private key; an encrypted one needs its passphrase. Throws
  // std::runtime_error with the reason (never the key's bytes).
  static ArchiveSigningKey FromPemFile(const std::filesystem::path& path,
                                       const std::optional<std::string>& passphrase = {});
  ~ArchiveSigningKey();
  ArchiveSigningKey(ArchiveSigningKey&&) noexcept;
  ArchiveSigningKey& operator=(ArchiveSigningKey&&) noexcept;

  // Writes the private key (PKCS#8 PEM, encrypted with AES-256 when a passphrase is
  // given) readable by the owner only, and the public key as PEM. Refuses to replace an
  // existing file: a release key overwritten by accident cannot be recovered. Throws
  // std::runtime_error.
  void WritePemFiles(const std::filesystem::path& privatePath,
                     const std::filesystem::path& publicPath,
                     const std::optional<std::string>& passphrase = {}) const;
  std::string PublicPem() const;
  // The 64-byte Ed25519 signature of message.
  std::string Sign(std::string_view message) const;
  const std::string& Id() const { return id_; }

 private:
  struct Impl;
  explicit ArchiveSigningKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string id_;
};

// Hex SHA-256 of bytes (for tests and tools; archives use the same digest).
std::string Sha256Hex(std::string_view bytes);

}  // namespace eh::engine
