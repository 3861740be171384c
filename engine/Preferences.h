// The preferences store: text keys to text values, durable across a crash.
// Backed by SQLite in the persistent data directory ("prefs.db"). "Absent" (nullopt) is
// distinct from "empty".
//
// Writes apply at once to the values the store holds in memory, so every read sees every
// write already made; a writer thread of the store's own commits them to disk in the
// order they were made, several at a time in one transaction, so the frame loop never
// waits for the disk. A process killed without warning may lose the writes of its last
// moment (those not committed yet: a suffix, never a write in the middle of others, and
// never a damaged store). Save() waits until every write made before it is on disk, as
// destroying the store does.
//
// A store that cannot be opened or read throws std::runtime_error with SQLite's reason:
// a broken store is a fault the caller should see, not a silent loss. A commit that
// fails keeps its writes queued and tries again with the next write or Save; Save, and
// every write after the failure, throw its reason until a commit succeeds.
//
// One store per file at a time: values are read from memory, not from the file.
//
// Thread: frame loop only (the engine's facilities are main-thread facilities); the
// writer thread touches only the queue and the database connection.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/Engine.h"

namespace eh::engine {

class Preferences : public EngineService {
 public:
  explicit Preferences(Engine& engine);  // opens <persistentDataDir>/prefs.db
  explicit Preferences(const std::filesystem::path& dbFile);
  ~Preferences() override;  // waits until every write is on disk
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  std::optional<std::string> GetString(const std::string& key) const;
  void SetString(const std::string& key, const std::string& value);
  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAll();
  // Waits until every write made before it is committed to disk. Throws
  // std::runtime_error when the commit fails.
  void Save();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace eh::engine
