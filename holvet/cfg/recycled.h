// Storage for the analyses' large lists, kept by each thread once freed and handed out again to
// the next list of about the same size.
//
// Every analysis of a large unit makes the same few dozen lists of a few hundred kilobytes to a
// few megabytes each, sized by its instructions, names and blocks, and frees them when done (or
// when its result goes). The general-purpose allocator gives much of that back to the system
// each time, so the next analysis (liveness, then reaching definitions, then liveness again after
// a rebuild) takes every page fresh from the system: at a few hundred thousand instructions that
// was a fifth of the time, and it grew faster than the unit.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace holvet::cfg {

// Blocks below this size go to the general-purpose allocator as they are.
constexpr std::size_t kRecycledMinimum = std::size_t{64} << 10;
// The most a thread keeps; blocks beyond it are freed.
constexpr std::size_t kRecycledLimit = std::size_t{128} << 20;

// A block of at least bytes (rounded up to a size class, a quarter of an octave wide, when it is
// not below kRecycledMinimum), and its return.
void* TakeRecycledBlock(std::size_t bytes);
void GiveRecycledBlock(void* block, std::size_t bytes) noexcept;
// Frees the blocks the calling thread keeps, for a thread that has analysed its last unit but
// still has work to do that these blocks do not serve.
void ReleaseRecycledBlocks() noexcept;

template <class T>
struct Recycled {
  using value_type = T;
  Recycled() = default;
  template <class U>
  Recycled(const Recycled<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(TakeRecycledBlock(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { GiveRecycledBlock(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const Recycled&, const Recycled<U>&) noexcept {
    return true;
  }
};

// A list whose storage is recycled.
template <class T>
using List = std::vector<T, Recycled<T>>;

}  // namespace holvet::cfg
