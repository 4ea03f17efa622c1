// The arena that owns a compilation unit's syntax tree.
//
// Nodes, the records they own (schemas, labels) and everything else the tree allocates live as
// long as the arena; they are referred to by plain pointers and never freed one by one, so a
// subtree that a rewrite detaches stays valid for whoever still holds it.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn::ast {

class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() {
    for (auto it = finalizers_.rbegin(); it != finalizers_.rend(); ++it) it->destroy(it->object);
  }

  // Makes an object in the arena; it lives until the arena ends.
  template <class T, class... A>
  T* Make(A&&... args) {
    void* memory = buffer_.allocate(sizeof(T), alignof(T));
    T* object = ::new (memory) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      finalizers_.push_back({object, [](void* o) { static_cast<T*>(o)->~T(); }});
    }
    ++count_;
    return object;
  }

  // The number of objects made so far.
  std::size_t Count() const { return count_; }

 private:
  struct Finalizer {
    void* object;
    void (*destroy)(void*);
  };
  std::pmr::monotonic_buffer_resource buffer_;
  std::vector<Finalizer> finalizers_;
  std::size_t count_ = 0;
};

}  // namespace vorn::ast
