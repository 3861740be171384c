// Watches a source folder and every folder below it (inotify) for files that were
// written, created, moved in or out, or deleted. Folders made later are watched as they
// appear. Poll never blocks, so the frame loop calls it once a frame.
//
// Thread: one caller (the frame loop).
#pragma once

#include <filesystem>
#include <map>
#include <vector>

namespace eh::app {

class SourceWatcher {
 public:
  // Throws std::runtime_error when the folder cannot be watched.
  explicit SourceWatcher(const std::filesystem::path& root);
  ~SourceWatcher();
  SourceWatcher(const SourceWatcher&) = delete;
  SourceWatcher& operator=(const SourceWatcher&) = delete;

  // The files that changed since the last call, in the order seen, each once; paths are
  // the root as given joined with the file's path below it.
  std::vector<std::filesystem::path> Poll();

 private:
  void AddTree(const std::filesystem::path& dir);

  int fd_ = -1;
  std::map<int, std::filesystem::path> dirs_;  // watch descriptor -> folder
};

}  // namespace eh::app
