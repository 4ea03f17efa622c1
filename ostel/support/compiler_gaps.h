// Stand-ins for the C++20 pieces that clang before 16 lacks (the fuzzing build uses clang): each
// is the standard form itself under every other compiler.
#pragma once

#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Stands for constinit before a constant whose initializer makes a std::string. Clang before 15
// cannot evaluate the standard library's string constructor at compile time; there the constant is
// initialized before main by the dynamic initialization instead.
#if defined(__clang__) && __clang_major__ < 15
#define OSTEL_CONSTINIT_STRING
#else
#define OSTEL_CONSTINIT_STRING constinit
#endif

namespace ostel::support {

// Makes a T at the place from the arguments in parentheses, or, for an aggregate under a compiler
// that cannot make one from parentheses, in braces.
template <class T, class... A>
T* ConstructAt(void* at, A&&... args) {
  if constexpr (std::is_constructible_v<T, A&&...>) {
    return ::new (at) T(std::forward<A>(args)...);
  } else {
    return ::new (at) T{std::forward<A>(args)...};
  }
}

// Appends a T made from the arguments in place, or, for an aggregate under a compiler that cannot
// make one from parentheses, made in braces and moved in.
template <class T, class... A>
T& EmplaceBack(std::vector<T>& list, A&&... args) {
  if constexpr (std::is_constructible_v<T, A&&...>) {
    return list.emplace_back(std::forward<A>(args)...);
  } else {
    return list.emplace_back(T{std::forward<A>(args)...});
  }
}

}  // namespace ostel::support
