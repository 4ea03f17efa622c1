// A hash set. Iteration order is unspecified: callers that print members sort them first.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_set>
#include <vector>

namespace ostel::collection {

template <class T, class Hash = std::hash<T>, class KeyEqual = std::equal_to<T>>
class Set {
 public:
  Set() = default;
  explicit Set(std::size_t capacity) { members_.reserve(capacity); }

  void Add(const T& element) { members_.insert(element); }
  void AddAll(const Set& other) {
    if (&other == this) return;
    members_.insert(other.members_.begin(), other.members_.end());
  }
  void Remove(const T& element) { members_.erase(element); }
  void RemoveAll(const Set& other) {
    if (&other == this) {
      members_.clear();
      return;
    }
    for (const auto& member : other.members_) members_.erase(member);
  }
  // Deletes every member that the other set lacks.
  void RetainAll(const Set& other) {
    std::erase_if(members_, [&](const T& member) { return !other.Contains(member); });
  }
  void Clear() { members_.clear(); }
  bool Contains(const T& element) const { return members_.contains(element); }
  std::size_t Length() const { return members_.size(); }
  bool Empty() const { return members_.empty(); }
  // True when both sets hold the same members.
  bool Equals(const Set& other) const {
    if (Length() != other.Length()) return false;
    for (const auto& member : members_) {
      if (!other.Contains(member)) return false;
    }
    return true;
  }
  // The members in unspecified order.
  std::vector<T> ToSlice() const { return std::vector<T>(members_.begin(), members_.end()); }

  auto begin() const { return members_.begin(); }
  auto end() const { return members_.end(); }

 private:
  std::unordered_set<T, Hash, KeyEqual> members_;
};

template <class T, class Hash = std::hash<T>, class KeyEqual = std::equal_to<T>>
Set<T, Hash, KeyEqual> NewSet() {
  return Set<T, Hash, KeyEqual>();
}

// An empty set with room for about capacity members.
template <class T, class Hash = std::hash<T>, class KeyEqual = std::equal_to<T>>
Set<T, Hash, KeyEqual> NewSetWithCapacity(std::size_t capacity) {
  return Set<T, Hash, KeyEqual>(capacity);
}

}  // namespace ostel::collection
