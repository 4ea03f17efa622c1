// A doubly linked list with cursors that stay usable while the list is edited around them (the
// instruction lists that the peephole optimizers walk and edit).
//
// A cursor stands on a node or on nothing. Removing a node, through any cursor or by Clear,
// marks it removed; any other cursor still standing on it fails on its next checked operation
// (a Panic), while Clone, First and Last stay possible so it can be re-acquired.
//
// Nodes live in the list's own arena until the list is destroyed, so a cursor on a removed node
// can still tell that it is removed. Cursors must not outlive their list. Making a node is safe
// from several threads at once and the length is atomic, so workers may insert and remove in
// disjoint stretches of one list concurrently; the links of one stretch and a cursor are used by
// one thread at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/support/error.h"
#include "ostel/support/json.h"

namespace ostel::collection {

// The collection package's messages.
inline constexpr errors::Failure kCursorOnRemovedElement = 106;

inline const errors::FailureMap& Failures() {
  static const errors::FailureMap map = {
      {kCursorOnRemovedElement,
       "collection: use of a cursor positioned on a removed element (use-after-Remove); re-acquire via First/Last or "
       "clone-and-advance from a live cursor"},
  };
  return map;
}

template <class T>
class Cursor;

template <class T>
class MutableList {
 public:
  virtual ~MutableList() = default;

  // Adds the value after the tail.
  virtual void Append(T value) = 0;
  // Marks every node removed, then empties the list.
  virtual void Clear() = 0;
  // A new cursor standing on the head (on nothing when the list is empty).
  virtual std::unique_ptr<collection::Cursor<T>> Cursor() = 0;
  virtual bool Empty() const = 0;
  virtual std::int64_t Length() const = 0;
  // Adds the value before the head.
  virtual void Prepend(T value) = 0;
  // The value at the tail, or the zero value when the list is empty; no cursor is made.
  virtual T Back() const = 0;
  // The values from head to tail.
  virtual std::vector<T> ToSlice() const = 0;

  // The JSON array of the values, each in its own JSON form; written with "<", ">" and "&"
  // escaped wherever it is placed.
  support::Json MarshalJSON() const {
    support::Json array = support::Json::array();
    for (const T& value : ToSlice()) array.push_back(value);
    return support::EscapedRecord(std::move(array));
  }

  // Replaces the contents by the values of a JSON array. Text that is not a JSON array of
  // values of T gives the decoding error and leaves the list as it was.
  support::Error UnmarshalJSON(std::string_view text) {
    std::vector<T> values;
    try {
      support::Json parsed = support::Json::parse(text);
      if (!parsed.is_array()) {
        return support::NewError("cannot decode a list from a JSON " + std::string(parsed.type_name()));
      }
      values.reserve(parsed.size());
      for (const auto& element : parsed) values.push_back(element.template get<T>());
    } catch (const support::Json::exception& e) {
      return support::NewError(e.what());
    }
    Clear();
    for (auto& value : values) Append(std::move(value));
    return nullptr;
  }
};

template <class T>
class Cursor {
 public:
  virtual ~Cursor() = default;

  // A new cursor on the same list and node.
  virtual std::unique_ptr<Cursor<T>> Clone() const = 0;
  // The value under the cursor, or the zero value when it stands on nothing.
  virtual T Current() const = 0;
  // Moves to the head and gives its value.
  virtual T First() = 0;
  // Links a new node after the current one (appends when the cursor stands on nothing); the
  // cursor stays where it is.
  virtual void InsertAfter(T value) = 0;
  // Links a new node before the current one (appends when the cursor stands on nothing); the
  // cursor stays where it is.
  virtual void InsertBefore(T value) = 0;
  // Moves to the tail and gives its value.
  virtual T Last() = 0;
  // Moves one on and gives the value there (the zero value past the end).
  virtual T Next() = 0;
  // The value offset nodes away (the zero value beyond an end), without moving.
  virtual T Peek(std::int64_t offset) const = 0;
  // Moves one back and gives the value there (the zero value before the start).
  virtual T Previous() = 0;
  // Unlinks the current node, moves to its successor and gives the removed value.
  virtual T Remove() = 0;
  // Puts the value in the current node and gives the value it held (nothing happens, and the
  // zero value comes back, when the cursor stands on nothing).
  virtual T Replace(T value) = 0;
  // Moves count nodes on (back for a negative count), stopping at an end, and gives the value
  // there.
  virtual T Skip(std::int64_t count) = 0;
  // True when the cursor stands on a node.
  virtual bool Valid() const = 0;
};

template <class T>
class listCursor;

template <class T>
class linkedList final : public MutableList<T> {
 public:
  linkedList() = default;
  linkedList(const linkedList&) = delete;
  linkedList& operator=(const linkedList&) = delete;

  void Append(T value) override {
    node* n = NewNode(std::move(value));
    n->previous = tail;
    if (tail) {
      tail->next = n;
    } else {
      head = n;
    }
    tail = n;
    length.fetch_add(1);
  }

  void Clear() override {
    for (node* n = head; n; n = n->next) n->removed = true;
    head = nullptr;
    tail = nullptr;
    length.store(0);
  }

  std::unique_ptr<collection::Cursor<T>> Cursor() override { return std::make_unique<listCursor<T>>(this, head); }

  bool Empty() const override { return Length() == 0; }
  std::int64_t Length() const override { return length.load(); }

  void Prepend(T value) override {
    node* n = NewNode(std::move(value));
    n->next = head;
    if (head) {
      head->previous = n;
    } else {
      tail = n;
    }
    head = n;
    length.fetch_add(1);
  }

  T Back() const override { return tail ? tail->value : T{}; }

  std::vector<T> ToSlice() const override {
    std::vector<T> values;
    values.reserve(static_cast<std::size_t>(Length()));
    for (const node* n = head; n; n = n->next) values.push_back(n->value);
    return values;
  }

 private:
  friend class listCursor<T>;

  struct node {
    T value;
    node* previous = nullptr;
    node* next = nullptr;
    bool removed = false;
  };

  // The arena is the one structure every stretch shares, so growing it is serialized; a chunk
  // never moves the nodes it holds, so the returned address stays valid without the lock. The
  // lock is a flag: nearly every append is made by one thread, and taking the flag is one atomic
  // exchange where a mutex costs two library calls; a thread that finds it taken yields until it is
  // free (it is held only for one push).
  node* NewNode(T value) {
    while (arenaLock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    struct release {
      std::atomic_flag& flag;
      ~release() { flag.clear(std::memory_order_release); }
    } guard{arenaLock};
    if (arenaNext == arenaEnd) [[unlikely]] {
      // Chunks grow from 16 nodes to 1,024, so a short list stays small and a long one makes a
      // chunk only now and then.
      const std::size_t count = std::size_t{16} << std::min<std::size_t>(arena.size(), 6);
      arena.push_back(std::make_unique<node[]>(count));
      arenaNext = arena.back().get();
      arenaEnd = arenaNext + count;
    }
    node* n = arenaNext++;
    n->value = std::move(value);
    return n;
  }

  // Links a new node before at (which is in the list).
  void LinkBefore(node* at, T value) {
    node* n = NewNode(std::move(value));
    n->previous = at->previous;
    n->next = at;
    if (at->previous) {
      at->previous->next = n;
    } else {
      head = n;
    }
    at->previous = n;
    length.fetch_add(1);
  }

  // Links a new node after at (which is in the list).
  void LinkAfter(node* at, T value) {
    node* n = NewNode(std::move(value));
    n->previous = at;
    n->next = at->next;
    if (at->next) {
      at->next->previous = n;
    } else {
      tail = n;
    }
    at->next = n;
    length.fetch_add(1);
  }

  // Unlinks the node (which is in the list) and marks it removed; it keeps its own links.
  void Unlink(node* n) {
    if (n->previous) {
      n->previous->next = n->next;
    } else {
      head = n->next;
    }
    if (n->next) {
      n->next->previous = n->previous;
    } else {
      tail = n->previous;
    }
    length.fetch_sub(1);
    n->removed = true;
  }

  // Every node ever made, removed ones included, at stable addresses.
  std::vector<std::unique_ptr<node[]>> arena;
  node* arenaNext = nullptr;
  node* arenaEnd = nullptr;
  std::atomic_flag arenaLock;
  node* head = nullptr;
  node* tail = nullptr;
  std::atomic<std::int64_t> length{0};
};

template <class T>
class listCursor final : public Cursor<T> {
  using list_type = linkedList<T>;
  using node = typename list_type::node;

 public:
  listCursor(list_type* list, node* current) : list(list), current(current) {}

  std::unique_ptr<Cursor<T>> Clone() const override { return std::make_unique<listCursor>(list, current); }

  T Current() const override {
    checkNotRemoved();
    return current ? current->value : T{};
  }

  T First() override {
    current = list->head;
    checkNotRemoved();
    return current ? current->value : T{};
  }

  void InsertAfter(T value) override {
    if (!current) {
      list->Append(std::move(value));
      return;
    }
    checkNotRemoved();
    list->LinkAfter(current, std::move(value));
  }

  void InsertBefore(T value) override {
    if (!current) {
      list->Append(std::move(value));
      return;
    }
    checkNotRemoved();
    list->LinkBefore(current, std::move(value));
  }

  T Last() override {
    current = list->tail;
    checkNotRemoved();
    return current ? current->value : T{};
  }

  T Next() override {
    if (!current) return T{};
    checkNotRemoved();
    current = current->next;
    if (!current) return T{};
    checkNotRemoved();
    return current->value;
  }

  T Peek(std::int64_t offset) const override {
    if (!current) return T{};
    checkNotRemoved();
    const node* n = current;
    for (; offset > 0 && n; --offset) n = n->next;
    for (; offset < 0 && n; ++offset) n = n->previous;
    return n ? n->value : T{};
  }

  T Previous() override {
    if (!current) return T{};
    checkNotRemoved();
    current = current->previous;
    if (!current) return T{};
    checkNotRemoved();
    return current->value;
  }

  T Remove() override {
    if (!current) return T{};
    checkNotRemoved();
    node* removed = current;
    current = removed->next;
    list->Unlink(removed);
    return removed->value;
  }

  T Replace(T value) override {
    if (!current) return T{};
    checkNotRemoved();
    return std::exchange(current->value, std::move(value));
  }

  T Skip(std::int64_t count) override {
    checkNotRemoved();
    for (; count > 0 && current; --count) current = current->next;
    for (; count < 0 && current; ++count) current = current->previous;
    if (!current) return T{};
    checkNotRemoved();
    return current->value;
  }

  bool Valid() const override {
    checkNotRemoved();
    return current != nullptr;
  }

 private:
  // A cursor left on a removed node is a bug of its user: stop the compilation.
  void checkNotRemoved() const {
    if (current && current->removed) {
      errors::RaiseFatal(errors::Component::Errors, Failures(), kCursorOnRemovedElement, nullptr);
    }
  }

  list_type* list;
  node* current;
};

// An empty list.
template <class T>
std::unique_ptr<MutableList<T>> NewMutableList() {
  return std::make_unique<linkedList<T>>();
}

}  // namespace ostel::collection
