// An owned handle of a C library: a zip archive, a database connection or statement, a
// curl transfer, a digest context. It moves and never copies, and calls Close on what it
// holds exactly once: when it is destroyed, reset or assigned over. Close may return
// anything (sqlite3_close_v2's status, curl_multi_cleanup's code); it is ignored, since a
// destructor has no one to report to. Code that must see the status closes by hand:
// Close(h.Release()).
//
//   using Db = Handle<sqlite3, sqlite3_close_v2>;
//   Db db;
//   int rc = sqlite3_open_v2(path, db.Out(), flags, nullptr);  // closed even on failure
//   sqlite3_exec(db.Get(), sql, ...);
//
// Thread: a handle is as thread-safe as the library object it holds.
#pragma once

#include <utility>

namespace eh::engine {

template <class T, auto Close>
class Handle {
 public:
  Handle() noexcept = default;
  explicit Handle(T* p) noexcept : p_(p) {}
  ~Handle() { Reset(); }
  Handle(Handle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) Reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  T* Get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Gives up ownership: the caller closes what it returns.
  T* Release() noexcept { return std::exchange(p_, nullptr); }
  // Closes what is held (if anything), then holds p.
  void Reset(T* p = nullptr) noexcept {
    if (T* old = std::exchange(p_, p)) (void)Close(old);
  }
  // For a C call that hands out a new handle through a T** argument: closes what is held,
  // then lets the call write the new one in place.
  T** Out() noexcept {
    Reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace eh::engine
