// The asset archive: a zip file of named text assets (libzip).
// Loaded from a file asynchronously, or by web request from a URL or a plain path of the
// packaged assets directory. A missing, truncated or corrupt archive fails the load
// cleanly: the request is done and holds no archive. The whole central directory is
// checked when the archive opens; assets are decompressed only when asked for, unless a
// verified archive's load inflates them ahead (ArchiveCheck::inflateAhead).
//
//   auto req = AssetArchive::LoadFromFileAsync(path);
//   co_await UntilDone(req);
//   if (auto a = req->Archive()) { auto bytes = a->LoadText("Assets/LuaCode/LuaMain.bytes"); }
//
// The archive keeps its bytes in memory, so replacing the file on disk (an installed
// update) never changes an archive that is already open.
//
// Signed archives (engine/ArchiveSignature.h): given a public key, a load checks the
// whole archive when it opens, on the worker thread: the manifest's signature, that the
// entries are exactly those listed, and each entry's stored bytes against its digest.
// Checking it whole before anything is read lets a bad archive fail its load, so the
// caller can fall back to another. Each entry's stored bytes are read once, hashed, and
// kept (the file's bytes and libzip's handle are then released): every later read
// inflates exactly the bytes that were hashed. A signed archive that fails the check is
// refused; an unsigned one is refused only when the check requires a signature.
//
// Thread: frame loop only. The file is read and checked on a worker thread; the result
// is published on the frame loop, at step 2 of a later frame.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ArchiveSignature.h"
#include "engine/Routine.h"

namespace eh::engine {

// How a load treats signatures, and what it prepares for the reads to come.
struct ArchiveCheck {
  std::shared_ptr<const ArchivePublicKey> key;  // null: signatures are not checked
  bool requireSigned = false;                   // refuse an archive key does not verify
  // Once a signed archive verified, also inflate every entry on the worker thread, a
  // few at a time on spare cores, so that reads soon after (a start requiring all its
  // modules) only take what is ready. Costs memory for what is inflated and not yet
  // read, until ReleaseInflatedAhead; skipped when the archive inflates to over 256 MiB.
  bool inflateAhead = false;
  // Once the signature verified, refuse the archive unless its signed release meets this
  // (ReleaseRefusal gives the reason); unsigned archives are not held to it.
  std::optional<ReleaseRequirement> release;
};

class AssetArchive {
 public:
  ~AssetArchive();
  AssetArchive(const AssetArchive&) = delete;
  AssetArchive& operator=(const AssetArchive&) = delete;

  // Opens synchronously; nullptr when the bytes are not a readable archive or the check
  // refuses them, with the reason in *error when error is given.
  static std::shared_ptr<AssetArchive> FromBytes(std::string bytes, std::string name,
                                                 std::string* error = nullptr,
                                                 const ArchiveCheck& check = {});
  static std::shared_ptr<AssetArchive> FromFile(const std::filesystem::path& path,
                                                std::string* error = nullptr,
                                                const ArchiveCheck& check = {});

  class LoadRequest : public AsyncWork {
   public:
    bool IsDone() const override;
    std::shared_ptr<AssetArchive> Archive() const;  // null if the load failed
    const std::string& Error() const;               // empty unless the load failed
    struct State;
    explicit LoadRequest(std::shared_ptr<State> s) : s_(std::move(s)) {}

   private:
    std::shared_ptr<State> s_;
  };
  // Both need a current engine: the result is published by its frame loop.
  static std::shared_ptr<LoadRequest> LoadFromFileAsync(const std::filesystem::path& path,
                                                        ArchiveCheck check = {});
  // url: file://, http(s)://, or a plain path.
  static std::shared_ptr<LoadRequest> LoadFromUrlAsync(const std::string& url,
                                                       ArchiveCheck check = {});

  const std::string& Name() const { return name_; }
  // True when the archive was opened with a key and its signature verified.
  bool SignatureVerified() const { return verified_; }
  // The version and package its signed manifest states; empty unless SignatureVerified.
  const ArchiveRelease& Release() const { return release_; }
  // The most one asset may inflate to: 64 MiB, far above any script module or proto
  // set, so a small archive cannot make the host inflate gigabytes (a zip bomb).
  static constexpr size_t kMaxAssetBytes = 64u << 20;

  // An asset's bytes by exact (case-sensitive) name, or nullopt. Folder entries are not
  // assets. An asset that fails to decompress (bad data, CRC mismatch), that declares
  // more than kMaxAssetBytes, or that inflates past the size its header declares answers
  // nullopt and writes one error line to the host log; it is never inflated further
  // than that.
  std::optional<std::string> LoadText(const std::string& assetName);
  // The first n bytes of an asset (all of it when shorter), or nullopt when there is no
  // such asset or it cannot be read; logs nothing. From an unchecked archive it inflates
  // no more than those bytes need.
  std::optional<std::string> ReadHead(const std::string& assetName, size_t n);
  // Every asset name, in the archive's order (folder entries and entries without a name
  // are not assets); empty once unloaded.
  std::vector<std::string> AssetNames() const;
  // Frees entries inflated ahead and not read yet; later reads inflate on demand.
  void ReleaseInflatedAhead();
  // Releases the archive and every asset loaded from it; later lookups answer nullopt.
  void Unload();
  bool IsLoaded() const;

 private:
  AssetArchive() = default;
  std::optional<std::string> LoadChecked(const std::string& assetName);
  void InflateAhead();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string name_;
  bool verified_ = false;
  ArchiveRelease release_;
};

}  // namespace eh::engine
