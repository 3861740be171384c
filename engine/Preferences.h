// The preferences store: text keys to text values, durable across a crash.
// Backed by SQLite in the persistent data directory ("prefs.db"); every write is its
// own committed transaction, so a value whose setter has returned survives the process
// being killed. "Absent" (nullopt) is distinct from "empty".
//
// A store that cannot be opened, read or written throws std::runtime_error with
// SQLite's reason: a broken store is a fault the caller should see, not a silent loss.
//
// Thread: frame loop only (the engine's facilities are main-thread facilities).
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
  ~Preferences() override;
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  std::optional<std::string> GetString(const std::string& key) const;
  void SetString(const std::string& key, const std::string& value);
  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace eh::engine
