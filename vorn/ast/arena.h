// The arena that owns a compilation unit's syntax tree.
//
// Nodes, the records they own (schemas, labels) and everything else the tree allocates live as
// long as the arena; they are referred to by plain pointers and never freed one by one, so a
// subtree that a rewrite detaches stays valid for whoever still holds it.
#pragma once

#include <cstddef>
#include <memory>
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
  // Objects end in the reverse order of their making.
  ~NodeArena() {
    for (auto chunk = finalizers_.rbegin(); chunk != finalizers_.rend(); ++chunk) {
      const std::size_t used = chunk == finalizers_.rbegin() ? lastUsed_ : kFinalizerChunk;
      for (std::size_t i = used; i-- > 0;) (*chunk)[i].destroy((*chunk)[i].object);
    }
  }

  // Makes an object in the arena; it lives until the arena ends.
  template <class T, class... A>
  T* Make(A&&... args) {
    void* memory = buffer_.allocate(sizeof(T), alignof(T));
    T* object = ::new (memory) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      if (lastUsed_ == kFinalizerChunk) {
        finalizers_.push_back(std::make_unique_for_overwrite<Finalizer[]>(kFinalizerChunk));
        lastUsed_ = 0;
      }
      finalizers_.back()[lastUsed_++] = {object, [](void* o) { static_cast<T*>(o)->~T(); }};
    }
    ++count_;
    return object;
  }

  // The number of objects made so far.
  std::size_t Count() const { return count_; }

  // The finalizers are kept in chunks of this size: a large unit makes millions of objects, and
  // one growing list would copy all it holds at every doubling.
  static constexpr std::size_t kFinalizerChunk = 4096;

 private:
  struct Finalizer {
    void* object;
    void (*destroy)(void*);
  };
  std::pmr::monotonic_buffer_resource buffer_;
  std::vector<std::unique_ptr<Finalizer[]>> finalizers_;
  // Entries used in the last chunk; a full chunk's count while there is none.
  std::size_t lastUsed_ = kFinalizerChunk;
  std::size_t count_ = 0;
};

}  // namespace vorn::ast
