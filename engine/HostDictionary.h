// The hotfix parameter dictionary: text keys to host values (null, bool, integer, float,
// text), kept in insertion order. The hotfix scripts hand one to HotfixMethod.Complete and
// the main script receives it as the table "hotfixParam". Only these value kinds pass, so
// nothing in it belongs to the environment it came from.
//
// Lua-free: the binding's conversions are in script/lua/HostValue.h, which converts
// std::shared_ptr<HostDictionary> (null = nil).
//
// Header-only, so the binding converts it without the engine's library.
//
// Thread: a plain value type.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace eh::engine {

using HostValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

class HostDictionary {
 public:
  using Entry = std::pair<std::string, HostValue>;

  HostDictionary() = default;
  // From entries whose keys are distinct, kept in the order given.
  explicit HostDictionary(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // Replaces the value of an existing key in place (its position is kept), else appends.
  void Set(std::string key, HostValue value) {
    for (auto& e : entries_)
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  const HostValue* Find(std::string_view key) const {
    for (const auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  bool Remove(std::string_view key) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }
  // The entry as a boolean; empty when absent or of another kind.
  std::optional<bool> GetBool(std::string_view key) const {
    const HostValue* v = Find(key);
    if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
    return std::nullopt;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  friend bool operator==(const HostDictionary&, const HostDictionary&) = default;

 private:
  std::vector<Entry> entries_;
};

// The dictionary "or null" that the hotfix stage passes around.
using HostDictionaryPtr = std::shared_ptr<HostDictionary>;

}  // namespace eh::engine
