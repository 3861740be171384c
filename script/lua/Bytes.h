// A byte array as the host hands it to scripts and takes it back: it crosses as a Lua
// string holding exactly these bytes (zero bytes included). std::string, by contrast,
// crosses as text.
//
// Thread: any (a plain value type).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eh::script {

struct Bytes {
  std::string data;

  Bytes() = default;
  explicit Bytes(std::string d) : data(std::move(d)) {}
  explicit Bytes(std::string_view d) : data(d) {}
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

}  // namespace eh::script
