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

// The version a signed archive carries, in the terms of the version files: a minor and a
// major number, both at least 1. One version is older than another when its major is
// smaller, or the majors are equal and its minor is smaller.
struct ArchiveVersion {
  int minor = 0;
  int major = 0;
  // "12 3": the minor, one blank, the major, as a version file holds them.
  std::string Text() const;
  // Exactly two decimal numbers from 1 to 2^31-1, minor first, separated by blanks or
  // tabs, with nothing around them but blanks and line breaks; nullopt otherwise.
  static std::optional<ArchiveVersion> Parse(std::string_view text);
  friend bool operator==(const ArchiveVersion&, const ArchiveVersion&) = default;
};
bool IsOlder(const ArchiveVersion& a, const ArchiveVersion& b);

// What a signed manifest says about the archive's release, besides its entries: the
// version it is and the package it is for. Both are covered by the signature, so an
// archive cannot be replayed as a newer one, nor over another package signed with the
// same key.
struct ArchiveRelease {
  std::optional<ArchiveVersion> version;  // none: the archive was packed without one
  std::string packageId;                  // empty: packed without one
  // Letters, digits, ".", "_" and "-", 1 to 200 of them (an Android package name fits).
  static bool IsValidPackageId(std::string_view id);
};

// What a script update must be to run: signed for this package, and no older than the
// packaged scripts nor than the newest update this data folder has run.
struct ReleaseRequirement {
  std::string packageId;                   // empty: the package names none, so none passes
  std::optional<ArchiveVersion> packaged;  // the package's own version, if it has one
  std::optional<ArchiveVersion> highestRun;
};
// Why release does not meet need ("its signed version 3 1 is older than ..."), or nullopt
// when it does.
std::optional<std::string> ReleaseRefusal(const ArchiveRelease& release,
                                          const ReleaseRequirement& need);

// The release stated by the signed manifest of the archive at path, with only the
// manifest's signature checked (cheap: the entries are checked when the archive loads).
// nullopt when the archive cannot be read, is unsigned, or its manifest does not verify
// with key, with the reason in *why.
std::optional<ArchiveRelease> ReadSignedRelease(const std::filesystem::path& path,
                                                const ArchivePublicKey& key,
                                                std::string* why = nullptr);

// Hex SHA-256 of bytes (for tests and tools; archives use the same digest).
std::string Sha256Hex(std::string_view bytes);

}  // namespace eh::engine
