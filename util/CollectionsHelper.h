// Operations on lists, maps and sequences (CollectionsHelper) and calls of callbacks that
// may be unset (Helper), as templates over any standard-like container and callable.
//
//   CollectionsHelper::RemoveUntil(list, [](int v) { return v < 3; });  // [1,2,5,1] -> [5,1]
//   CollectionsHelper::JoinToString(names, ", ");
//   for (auto& x : CollectionsHelper::FindAll(list, pred)) ...          // lazy, re-enumerable
//   Helper::InvokeAction(onDone, 42);                                   // nothing when unset
//
// An element's text form: text as itself, numbers and anything printable through
// operator<< as printed, bool as "True"/"False" would be surprising in C++ and is
// "true"/"false", and a null pointer, empty optional or unset callback as "".
//
// Thread: as thread-safe as the containers and callables given; nothing here locks.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace eh::util {

namespace detail {

template <class T>
std::string TextOf(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_pointer_v<T> || requires { v == nullptr; }) {
    if (v == nullptr) return "";
    if constexpr (requires(std::ostream & o) { o << *v; }) {
      std::ostringstream o;
      o << *v;
      return o.str();
    } else {
      std::ostringstream o;
      o << static_cast<const void*>(&*v);
      return o.str();
    }
  } else if constexpr (requires {
                         v.has_value();
                         *v;
                       }) {
    return v.has_value() ? TextOf(*v) : std::string();
  } else {
    std::ostringstream o;
    o << v;
    return o.str();
  }
}

}  // namespace detail

class CollectionsHelper {
 public:
  // Removes the longest run at the front of `source` whose elements pass `predicate`, in
  // one range removal; the predicate is not asked again after its first false answer.
  template <class List, class Pred>
  static void RemoveUntil(List& source, Pred predicate) {
    auto it = source.begin();
    while (it != source.end() && std::invoke(predicate, *it)) ++it;
    source.erase(source.begin(), it);
  }

  // Adds the pair when the key is absent (true); otherwise leaves the map as it is (false).
  template <class Map, class K, class V>
  static bool SafeAdd(Map& source, K&& key, V&& value) {
    return source.try_emplace(std::forward<K>(key), std::forward<V>(value)).second;
  }

  // The value under key, or the value type's default when there is none.
  template <class Map, class K>
  static typename Map::mapped_type TryGetValue(const Map& source, const K& key) {
    auto it = source.find(key);
    return it == source.end() ? typename Map::mapped_type{} : it->second;
  }

  // The elements' text forms joined with separator, consuming [first, last).
  template <class It, class End>
  static std::string JoinToString(It first, End last, std::string_view separator) {
    std::string out;
    out.reserve(1024);
    if (first == last) return out;
    out += detail::TextOf(*first);
    for (++first; first != last; ++first) {
      out += separator;
      out += detail::TextOf(*first);
    }
    return out;
  }
  template <class Seq>
  static std::string JoinToString(const Seq& value, std::string_view separator) {
    return JoinToString(std::begin(value), std::end(value), separator);
  }

  // The element with the greatest (MaxElement) or smallest (MinElement) key, the first of
  // equal ones; the element type's default for an empty sequence. func is called anew on
  // the best so far and on each further element, so twice per element after the first.
  template <class Seq, class Func>
  static auto MaxElement(const Seq& values, Func func) {
    return Best(values, func, [](const auto& best, const auto& e) { return best < e; });
  }
  template <class Seq, class Func>
  static auto MinElement(const Seq& values, Func func) {
    return Best(values, func, [](const auto& best, const auto& e) { return e < best; });
  }

  // A lazily filtered view of source: nothing happens until it is enumerated, and every
  // enumeration walks source afresh (so it sees changes made in between).
  template <class Seq, class Pred>
  class Filtered {
   public:
    Filtered(const Seq& source, Pred math) : source_(&source), math_(std::move(math)) {}

    class iterator {
     public:
      using Inner = decltype(std::begin(std::declval<const Seq&>()));
      using value_type = std::remove_cvref_t<decltype(*std::declval<Inner>())>;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(Inner it, Inner end, const Pred* math) : it_(it), end_(end), math_(math) { Skip(); }
      decltype(auto) operator*() const { return *it_; }
      iterator& operator++() {
        ++it_;
        Skip();
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.it_ == b.it_; }

     private:
      void Skip() {
        while (it_ != end_ && !std::invoke(*math_, *it_)) ++it_;
      }
      Inner it_{}, end_{};
      const Pred* math_ = nullptr;
    };

    iterator begin() const { return {std::begin(*source_), std::end(*source_), &math_}; }
    iterator end() const { return {std::end(*source_), std::end(*source_), &math_}; }

    // The enumerator form: MoveNext/Current; Reset is not supported.
    class Enumerator {
     public:
      explicit Enumerator(const Filtered& f) : f_(&f) {}
      bool MoveNext() {
        if (!started_) {
          it_ = f_->begin();
          started_ = true;
        } else if (it_ != f_->end()) {
          ++it_;
        }
        return it_ != f_->end();
      }
      decltype(auto) Current() const { return *it_; }
      [[noreturn]] void Reset() { throw std::logic_error("FindAll: Reset is not supported"); }

     private:
      const Filtered* f_;
      iterator it_{};
      bool started_ = false;
    };
    Enumerator GetEnumerator() const { return Enumerator(*this); }

   private:
    const Seq* source_;
    Pred math_;
  };

  // source must outlive the view, as a reference to it is what the view holds.
  template <class Seq, class Pred>
  static Filtered<Seq, Pred> FindAll(const Seq& source, Pred math) {
    return Filtered<Seq, Pred>(source, std::move(math));
  }

 private:
  template <class Seq, class Func, class Better>
  static auto Best(const Seq& values, Func& func, Better better) {
    using E = std::remove_cvref_t<decltype(*std::begin(values))>;
    auto it = std::begin(values);
    auto end = std::end(values);
    if (it == end) return E{};
    E best = *it;
    for (++it; it != end; ++it)
      if (better(std::invoke(func, best), std::invoke(func, *it))) best = *it;
    return best;
  }
};

class Helper {
 public:
  // Calls act with the arguments when it is set.
  template <class F, class... A>
  static void InvokeAction(const F& act, A&&... param) {
    static_assert(sizeof...(A) <= 4, "zero to four arguments");
    if (IsSet(act)) std::invoke(act, std::forward<A>(param)...);
  }
  // act's result when it is set, else the result type's default.
  template <class F, class... A>
  static auto InvokeFunc(const F& act, A&&... param) {
    static_assert(sizeof...(A) <= 4, "zero to four arguments");
    using R = std::invoke_result_t<const F&, A...>;
    if (IsSet(act)) return std::invoke(act, std::forward<A>(param)...);
    return R{};
  }

 private:
  template <class F>
  static bool IsSet(const F& f) {
    if constexpr (std::is_constructible_v<bool, const F&>)
      return static_cast<bool>(f);
    else
      return true;
  }
};

}  // namespace eh::util
