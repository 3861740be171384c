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

// A struct Name with one function pointer per name of the X-macro List, each bound from
// the first of the libraries (sonames) that loads when the struct is made:
//
//   #define EH_Z_FUNCTIONS(X) X(deflate) X(inflate)
//   EH_DYNAMIC_API(Zlib, EH_Z_FUNCTIONS, "libz.so.1");
//   static const Zlib z;  z.inflate(...)
// clang-format off
#define EH_DYNAMIC_API_SLOT(f) decltype(&::f) f = nullptr;
#define EH_DYNAMIC_API_BIND(f) lib.Bind(f, #f);
#define EH_DYNAMIC_API(Name, List, ...)                \
  struct Name {                                        \
    List(EH_DYNAMIC_API_SLOT)                          \
    ::eh::engine::DynamicLibrary lib{{__VA_ARGS__}};   \
    Name() { List(EH_DYNAMIC_API_BIND) }               \
  }
// clang-format on
