#include "engine/DynamicLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace eh::engine {

DynamicLibrary::DynamicLibrary(const std::vector<std::string>& names) {
  std::string why;
  for (const auto& n : names) {
    // Global, so libraries loaded later (plug-ins of the library itself) find its symbols.
    if ((handle_ = dlopen(n.c_str(), RTLD_NOW | RTLD_GLOBAL))) {
      name_ = n;
      return;
    }
    const char* e = dlerror();
    why += std::string(why.empty() ? "" : "; ") + (e ? e : n + ": not found");
  }
  std::string all;
  for (const auto& n : names) all += (all.empty() ? "" : " or ") + n;
  throw std::runtime_error("cannot load " + all + " (" + why + ")");
}

// Kept loaded: a library's own threads or atexit handlers may still point into it.
DynamicLibrary::~DynamicLibrary() = default;

void* DynamicLibrary::Symbol(const char* name) const {
  dlerror();
  void* p = dlsym(handle_, name);
  if (!p) throw std::runtime_error(name_ + " has no " + name);
  return p;
}

}  // namespace eh::engine
