// Where a web request's response body (engine/WebRequest.h) goes while it arrives. A body
// of unknown length grows in place up to kInlineBody; past that it goes into blocks,
// joined on a worker once the transfer ends, so no frame ever copies what came before
// (growing one string would copy it all each time its room doubles). Internal to the web
// requests' sources.
//
// Thread: a body is filled on the frame loop and joined on a worker, never both at once.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eh::engine::web {

inline constexpr size_t kInlineBody = size_t{8} << 20;

// A block of body bytes in a mapping of its own, so that freeing it gives the memory back
// at once: joining then peaks near one body instead of two.
class Block {
 public:
  static constexpr size_t kSize = size_t{8} << 20;
  // std::bad_alloc when no mapping can be had.
  Block();
  ~Block() { Free(); }
  Block(Block&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Block& operator=(Block&& o) noexcept {
    if (this != &o) {
      Free();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  size_t size() const { return size_; }
  size_t room() const { return kSize - size_; }
  std::string_view view() const { return {data_, size_}; }
  void Append(const char* p, size_t n) {
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  void Free();

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Adds len bytes to a body: to head while it is small or fits the room reserved for an
// announced length (roomForLength), else to the blocks, which once begun take the rest.
void AppendBody(std::string& head, bool roomForLength, std::vector<Block>& blocks, const char* data,
                size_t len);

// Joins a body kept in blocks, each freed once copied; the room reserved for the whole is
// only touched as it fills. Worker thread.
std::string JoinBody(std::string head, std::vector<Block> blocks);

}  // namespace eh::engine::web
