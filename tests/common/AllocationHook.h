// Replaces the global operator new and delete of the test binary whose one file includes
// this header, so that its tests can watch allocations or make them fail. That file
// defines eh::testing::BeforeAllocation, which sees every size and may throw
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace eh::testing {
void BeforeAllocation(std::size_t n);
}

// GCC sees malloc inside operator new and free inside operator delete once both are
// inlined into one caller, and takes the pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  eh::testing::BeforeAllocation(n);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return ::operator new(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
