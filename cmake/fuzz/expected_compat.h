// Forced into every file of the fuzz build. The fuzzer needs clang, and the
// installed clang cannot use the standard library's std::expected (it lacks
// the constraint rules that header asks for), so this supplies the small
// part of it the console core uses. Never part of the normal build.
#pragma once

#if defined(__clang__) && !defined(__cpp_lib_expected)
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Marks a value as an error, so that a function returning expected can tell failure from a result
// even where both have the same type.
template <class E>
class unexpected {
 public:
  // Without the constraint, copying a non-const unexpected would pick this forwarding constructor
  // over the copy constructor and try to build E from the wrapper.
  template <class G = E>
  requires(!is_same_v<remove_cvref_t<G>, unexpected>) constexpr explicit unexpected(G&& e) : e_(std::forward<G>(e)) {}
  constexpr const E& error() const& noexcept { return e_; }
  constexpr E& error() & noexcept { return e_; }
  constexpr E&& error() && noexcept { return std::move(e_); }

 private:
  E e_;
};
// The constructor's own G says nothing about E, so this guide supplies it; taking the argument by
// value turns a string literal into const char*.
template <class E>
unexpected(E) -> unexpected<E>;

// Index 0 of the variant is the value and index 1 the error. Access goes by index, never by type,
// so T and E may be the same type.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected() : v_(in_place_index<0>) {}
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, expected> && is_constructible_v<T, U>) constexpr expected(U&& v)
      : v_(in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // Unchecked, like operator-> and error(): get_if returns null for the alternative not held, so
  // callers must test has_value() first.
  constexpr T& operator*() & { return *get_if<0>(&v_); }
  constexpr const T& operator*() const& { return *get_if<0>(&v_); }
  constexpr T&& operator*() && { return std::move(*get_if<0>(&v_)); }
  constexpr T* operator->() { return get_if<0>(&v_); }
  constexpr const T* operator->() const { return get_if<0>(&v_); }
  constexpr T& value() & { return checked(); }
  constexpr const T& value() const& { return const_cast<expected*>(this)->checked(); }
  constexpr T&& value() && { return std::move(checked()); }
  constexpr E& error() & { return *get_if<1>(&v_); }
  constexpr const E& error() const& { return *get_if<1>(&v_); }
  constexpr E&& error() && { return std::move(*get_if<1>(&v_)); }
  template <class U>
  constexpr T value_or(U&& d) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(d));
  }

 private:
  // A missing value ends the program here, where the standard class would throw
  // bad_expected_access.
  T& checked() {
    if (!has_value()) abort();
    return *get_if<0>(&v_);
  }
  variant<T, E> v_;
};

// Success carries no data, so monostate takes index 0 and a default-constructed object means
// success.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : e_(in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : e_(in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return e_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void operator*() const noexcept {}
  constexpr void value() const {
    if (!has_value()) abort();
  }
  constexpr E& error() & { return *get_if<1>(&e_); }
  constexpr const E& error() const& { return *get_if<1>(&e_); }
  constexpr E&& error() && { return std::move(*get_if<1>(&e_)); }

 private:
  variant<monostate, E> e_;
};

}  // namespace std
#endif
