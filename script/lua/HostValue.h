// The hotfix parameter dictionary: text keys to host values (null, bool, integer, float,
// text), kept in insertion order. The hotfix scripts hand one to HotfixMethod.Complete and
// the main script receives it as the table "hotfixParam". Only these value kinds pass, so
// nothing in it belongs to the environment it came from.
//
// The dictionary itself knows nothing of Lua; FromLua/PushTo are its conversions, and the
// binding converts std::shared_ptr<HostDictionary> (null = nil) with them.
//
// Thread: a plain value type; the Lua conversions run on the frame loop only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct lua_State;

namespace eh::script {

using HostValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

class HostDictionary {
 public:
  using Entry = std::pair<std::string, HostValue>;

  // Replaces the value of an existing key in place (its position is kept), else appends.
  void Set(std::string key, HostValue value);
  const HostValue* Find(std::string_view key) const;
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  bool Remove(std::string_view key);
  // The entry as a boolean; empty when absent or of another kind.
  std::optional<bool> GetBool(std::string_view key) const;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // From the table at idx. String keys only; an entry whose key is not a string or whose
  // value is not a boolean, number or string is dropped with a warning line naming it.
  // Keys are taken in sorted order, so the result does not depend on table layout.
  static HostDictionary FromLua(lua_State* L, int idx);
  // Pushes a new table with one field per entry, in order (a null entry sets nothing).
  void PushTo(lua_State* L) const;

  friend bool operator==(const HostDictionary&, const HostDictionary&) = default;

 private:
  std::vector<Entry> entries_;
};

// The dictionary "or null" that the hotfix stage passes around.
using HostDictionaryPtr = std::shared_ptr<HostDictionary>;

}  // namespace eh::script
