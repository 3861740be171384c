// A shared library opened when first needed rather than at process start, so a run that
// never shows a movie or a window does not pay for loading and relocating those libraries
// and everything they depend on.
//
// Thread: any; one object is used by one thread at a time (the loaders below open theirs
// once, under a function-local static).
#pragma once

#include <string>
#include <vector>

namespace eh::engine {

class DynamicLibrary {
 public:
  // Opens the first of the names (sonames or paths) that loads; std::runtime_error naming
  // them and the loader's reason when none does.
  explicit DynamicLibrary(const std::vector<std::string>& names);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The library's symbol; std::runtime_error naming the library and the symbol when it has
  // none.
  void* Symbol(const char* name) const;
  template <class F>
  void Bind(F*& slot, const char* name) const {
    slot = reinterpret_cast<F*>(Symbol(name));
  }
  const std::string& Name() const { return name_; }

 private:
  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace eh::engine
