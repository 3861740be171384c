// An event of a UI control that any number of host callbacks listen to (a button's click,
// a slider's value change). Listeners added while it is invoked run from the next time.
//
// Thread: frame loop only.
#pragma once

#include <functional>
#include <vector>

namespace eh::engine::ui {

template <class... A>
class Listeners {
 public:
  using Fn = std::function<void(A...)>;
  void AddListener(Fn f) {
    if (f) fns_.push_back(std::move(f));
  }
  void RemoveAllListeners() { fns_.clear(); }
  size_t Count() const { return fns_.size(); }
  void Invoke(A... args) {
    auto copy = fns_;  // a listener may add or remove listeners
    for (auto& f : copy) f(args...);
  }

 private:
  std::vector<Fn> fns_;
};

}  // namespace eh::engine::ui
