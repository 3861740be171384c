/*
 * Stores the entries in a plain vector and finds a key by scanning from the front, so insertion
 * order survives and each lookup costs time in proportion to the size.
 */
#include "engine/HostDictionary.h"

#include <algorithm>

namespace eh::engine {

void HostDictionary::Set(std::string key, HostValue value) {
  for (auto& e : entries_)
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  entries_.emplace_back(std::move(key), std::move(value));
}

// The pointer leads into entries_, so an appending Set or a Remove may leave it dangling.
const HostValue* HostDictionary::Find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

bool HostDictionary::Remove(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::optional<bool> HostDictionary::GetBool(std::string_view key) const {
  const HostValue* v = Find(key);
  if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
  return std::nullopt;
}

}  // namespace eh::engine
