// The asset archive: a zip file of named text assets (libzip).
// Loaded from a file asynchronously, or by web request from a URL or a plain path of the
// packaged assets directory. A missing, truncated or corrupt archive fails the load
// cleanly: the request is done and holds no archive.
//
//   auto req = AssetArchive::LoadFromFileAsync(path);
//   co_await WaitFor(req);
//   if (auto a = req->archive()) { auto bytes = a->LoadText("Assets/LuaCode/LuaMain.bytes"); }
//
// Thread: frame loop only. The file is read and checked on a worker thread; the result
// is published on the frame loop.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Routine.h"

namespace eh::engine {

class AssetArchive {
 public:
  ~AssetArchive();
  // Opens synchronously; nullptr when the bytes are not a readable archive.
  static std::shared_ptr<AssetArchive> FromBytes(std::string bytes, std::string name);
  static std::shared_ptr<AssetArchive> FromFile(const std::filesystem::path& path);

  class LoadRequest : public AsyncOperation {
   public:
    bool isDone() const override;
    std::shared_ptr<AssetArchive> archive() const;  // null if the load failed
    const std::string& error() const;
    struct State;
    explicit LoadRequest(std::shared_ptr<State> s) : s_(std::move(s)) {}

   private:
    std::shared_ptr<State> s_;
  };
  static std::shared_ptr<LoadRequest> LoadFromFileAsync(const std::filesystem::path& path);
  // url: file://, http(s)://, or a plain path.
  static std::shared_ptr<LoadRequest> LoadFromUrlAsync(const std::string& url);

  const std::string& name() const { return name_; }
  // An asset's bytes by exact (case-sensitive) name, or nullopt.
  std::optional<std::string> LoadText(const std::string& assetName);
  std::vector<std::string> AssetNames() const;
  // Releases the archive and every asset loaded from it; later lookups answer nullopt.
  void Unload();
  bool loaded() const;

 private:
  AssetArchive() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string name_;
};

}  // namespace eh::engine
