// A byte array as the host hands it to scripts and takes it back: it crosses as a Lua
// string holding exactly these bytes (zero bytes included). std::string, by contrast,
// crosses as text. Lua-free, so host classes take and answer it directly and bind one to
// one; it converts implicitly from text so host code can pass strings.
//
// Thread: any (a plain value type).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eh::engine {

struct Bytes {
  std::string data;

  Bytes() = default;
  Bytes(std::string d) : data(std::move(d)) {}  // NOLINT: implicit on purpose
  Bytes(std::string_view d) : data(d) {}        // NOLINT
  Bytes(const char* d) : data(d) {}             // NOLINT
  explicit Bytes(const std::vector<uint8_t>& v) : data(v.begin(), v.end()) {}
  Bytes(const void* p, size_t n) : data(static_cast<const char*>(p), n) {}

  size_t size() const { return data.size(); }
  bool empty() const { return data.empty(); }
  std::span<const uint8_t> span() const {
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  }
  std::vector<uint8_t> ToVector() const { return {data.begin(), data.end()}; }
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

}  // namespace eh::engine
