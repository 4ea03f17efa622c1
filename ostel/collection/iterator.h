// A bidirectional cursor over a fixed list (the basic blocks of a control-flow graph, for one).
//
// The position runs from -1 (before the first item) to Length() (after the last); every operation
// that has no item to give gives the zero value of T (a null pointer for pointer items).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ostel::collection {

template <class T>
class Iterator {
 public:
  virtual ~Iterator() = default;

  // The item at the position, or the zero value when not valid.
  virtual T Current() const = 0;
  // Moves to the first item and gives it.
  virtual T First() = 0;
  // Moves to the last item and gives it.
  virtual T Last() = 0;
  virtual std::int64_t Length() const = 0;
  // Moves one on (from before the start to the first item) and gives the item there.
  virtual T Next() = 0;
  // The item offset places away, without moving.
  virtual T Peek(std::int64_t offset) const = 0;
  // Moves one back and gives the item there; from after the end this is the last item.
  virtual T Previous() = 0;
  // Repeats Next (positive count) or Previous (negative count), then gives Current().
  virtual T Skip(std::int64_t count) = 0;
  // True when the position is on an item.
  virtual bool Valid() const = 0;
};

template <class T>
class sliceIterator final : public Iterator<T> {
 public:
  explicit sliceIterator(std::vector<T> items)
      : items(std::move(items)), current(this->items.empty() ? -1 : 0) {}

  T Current() const override { return Valid() ? items[static_cast<std::size_t>(current)] : T{}; }

  T First() override {
    if (items.empty()) {
      current = -1;
      return T{};
    }
    current = 0;
    return items.front();
  }

  T Last() override {
    if (items.empty()) {
      current = -1;
      return T{};
    }
    current = Length() - 1;
    return items.back();
  }

  std::int64_t Length() const override { return static_cast<std::int64_t>(items.size()); }

  T Next() override {
    if (items.empty()) {
      current = -1;
      return T{};
    }
    if (current < 0) {
      current = 0;
      return items.front();
    }
    if (current + 1 >= Length()) {
      current = Length();
      return T{};
    }
    ++current;
    return items[static_cast<std::size_t>(current)];
  }

  T Peek(std::int64_t offset) const override {
    if (!Valid()) return T{};
    std::int64_t at = current + offset;
    if (at < 0 || at >= Length()) return T{};
    return items[static_cast<std::size_t>(at)];
  }

  T Previous() override {
    if (!items.empty() && current > 0) {
      --current;
      return items[static_cast<std::size_t>(current)];
    }
    current = -1;
    return T{};
  }

  T Skip(std::int64_t count) override {
    // Past either end further moves change nothing, so a huge count ends there.
    for (; count < 0 && current >= 0; ++count) Previous();
    for (; count > 0 && !items.empty() && current < Length(); --count) Next();
    return Current();
  }

  bool Valid() const override { return current >= 0 && current < Length(); }

 private:
  std::vector<T> items;
  std::int64_t current;
};

// An iterator standing on the first item, or before the start when the list is empty.
template <class T>
std::unique_ptr<Iterator<T>> NewIterator(std::vector<T> items) {
  return std::make_unique<sliceIterator<T>>(std::move(items));
}

}  // namespace ostel::collection
