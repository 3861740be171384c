#include "engine/WebBody.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace eh::engine::web {

Block::Block() {
  void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
}

void Block::Free() {
  if (data_) ::munmap(data_, kSize);
  data_ = nullptr;
  size_ = 0;
}

void AppendBody(std::string& head, bool roomForLength, std::vector<Block>& blocks, const char* data,
                size_t len) {
  const size_t after = head.size() + len;
  if (blocks.empty() && (after <= kInlineBody || (roomForLength && after <= head.capacity()))) {
    head.append(data, len);  // still small, or in the room made for an announced length
    return;
  }
  while (len > 0) {
    if (blocks.empty() || blocks.back().room() == 0) blocks.emplace_back();
    Block& b = blocks.back();
    const size_t take = std::min(len, b.room());
    b.Append(data, take);
    data += take;
    len -= take;
  }
}

std::string JoinBody(std::string head, std::vector<Block> blocks) {
  size_t total = head.size();
  for (auto& b : blocks) total += b.size();
  std::string out;
  out.reserve(total);
  out.append(head);
  head = std::string();
  for (auto& b : blocks) {
    out.append(b.view());
    b.Free();
  }
  return out;
}

}  // namespace eh::engine::web
