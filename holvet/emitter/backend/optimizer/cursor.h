// Cursors that keep a peephole pattern inside its region of the unit's one instruction list and
// hide the block anchors that mark where blocks start.
//
// Other workers may be editing the neighbouring functions of the same list, so neither cursor
// ever steps or looks before its function's first anchor or past its function's sentinel (the
// first instruction after the function): at such a bound every answer is none and the cursor
// stays. Without a function (the block worklist, the whole stream) the bounds are the list's ends.
// The sentinel itself reads as none through `Current`, `Valid` and `First`, which is how a scan
// that runs while `Valid` holds stops at the end of its region; a cursor may stand on its
// function's sentinel but never beyond it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "ostel/collection/list.h"

namespace holvet::emitter::backend::optimizer {

template <class I>
using ListCursor = ostel::collection::Cursor<I>;

// The block-boundary test of an instruction type.
template <class I>
using AnchorTest = bool (*)(const I&);

// The region a function cursor is kept in: its first anchor (none: the list's head), a cursor
// standing on that anchor (none: restart at the list's head), and its sentinel (none: the list's
// end).
template <class I>
struct Bounds {
  I lower{};
  const ListCursor<I>* start = nullptr;
  I sentinel{};
};

namespace detail {

// Whether the cursor stands where a forward step would leave the region.
template <class I>
bool AtUpperBound(const ListCursor<I>& cursor, const I& sentinel) {
  I current = cursor.Current();
  return current == I{} || (sentinel != I{} && current == sentinel);
}

// The instruction |n| real (non-anchor) instructions away, never looking past the bounds. The list
// cursor's own Peek looks without a clone: patterns peek at every position they are tried at.
template <class I>
I PeekWithin(const ListCursor<I>& inner, std::int64_t n, const I& lower, const I& sentinel, AnchorTest<I> isAnchor) {
  if (n == 0) return inner.Current();
  if (n > 0 && AtUpperBound(inner, sentinel)) return I{};
  if (n < 0 && inner.Current() == I{}) return I{};
  std::int64_t remaining = n > 0 ? n : -n;
  for (std::int64_t step = 1; remaining > 0; ++step) {
    I next = inner.Peek(n > 0 ? step : -step);
    if (next == I{}) return I{};
    if (n > 0 && sentinel != I{} && next == sentinel) return I{};
    if (n < 0 && lower != I{} && next == lower) return I{};
    if (!isAnchor(next)) --remaining;
    if (remaining == 0) return next;
  }
  return I{};
}

}  // namespace detail

template <class I>
class FunctionBoundedCursor final : public ListCursor<I> {
 public:
  FunctionBoundedCursor(std::unique_ptr<ListCursor<I>> inner, Bounds<I> bounds, AnchorTest<I> isAnchor)
      : inner(std::move(inner)), bounds(bounds), isAnchor(isAnchor) {}

  std::unique_ptr<ListCursor<I>> Clone() const override {
    auto clone = std::make_unique<FunctionBoundedCursor>(inner->Clone(), bounds, isAnchor);
    clone->skipAnchorsForward();
    return clone;
  }

  I Current() const override {
    I current = inner->Current();
    if (bounds.sentinel != I{} && current == bounds.sentinel) return I{};
    return current;
  }

  I First() override {
    if (bounds.start) {
      inner = bounds.start->Clone();
    } else {
      inner->First();
    }
    skipAnchorsForward();
    return Current();
  }

  void InsertAfter(I value) override { inner->InsertAfter(std::move(value)); }
  void InsertBefore(I value) override { inner->InsertBefore(std::move(value)); }
  I Last() override { return I{}; }

  I Next() override {
    if (detail::AtUpperBound(*inner, bounds.sentinel)) return I{};
    inner->Next();
    skipAnchorsForward();
    return Current();
  }

  I Peek(std::int64_t offset) const override {
    return detail::PeekWithin(*inner, offset, bounds.lower, bounds.sentinel, isAnchor);
  }

  // Steps back to the previous real instruction; at the function's first one it stays.
  I Previous() override {
    if (inner->Current() == I{}) return I{};
    auto probe = inner->Clone();
    for (;;) {
      I previous = probe->Previous();
      if (previous == I{} || (bounds.lower != I{} && previous == bounds.lower)) return I{};
      if (!isAnchor(previous)) {
        inner = std::move(probe);
        return previous;
      }
    }
  }

  // Only a real instruction of the region is ever removed, so the anchors stay for the framework.
  I Remove() override {
    if (!Valid()) return I{};
    I removed = inner->Remove();
    skipAnchorsForward();
    return removed;
  }

  I Replace(I value) override { return inner->Replace(std::move(value)); }

  I Skip(std::int64_t count) override {
    for (; count < 0; ++count) {
      if (Previous() == I{}) return I{};
    }
    for (; count > 0; --count) {
      if (detail::AtUpperBound(*inner, bounds.sentinel)) break;
      inner->Next();
      skipAnchorsForward();
    }
    return Current();
  }

  bool Valid() const override { return Current() != I{}; }

  // Steps over anchors, stopping at the sentinel.
  void skipAnchorsForward() {
    while (!detail::AtUpperBound(*inner, bounds.sentinel) && isAnchor(inner->Current())) inner->Next();
  }

 private:
  std::unique_ptr<ListCursor<I>> inner;
  Bounds<I> bounds;
  AnchorTest<I> isAnchor;
};

template <class I>
class BlockBoundedCursor final : public ListCursor<I> {
 public:
  // initialClone stands on the block's anchor; sentinel is the next block's anchor (none for the
  // list's last block); function is the enclosing function's region.
  BlockBoundedCursor(std::unique_ptr<ListCursor<I>> inner, std::unique_ptr<ListCursor<I>> initialClone, I sentinel,
                     Bounds<I> function, AnchorTest<I> isAnchor)
      : inner(std::move(inner)),
        initialClone(std::move(initialClone)),
        initial(this->initialClone->Current()),
        sentinel(sentinel),
        function(function),
        isAnchor(isAnchor) {}

  // A function cursor: a pattern that clones the block cursor may look on to its function's end.
  std::unique_ptr<ListCursor<I>> Clone() const override {
    auto clone = std::make_unique<FunctionBoundedCursor<I>>(inner->Clone(), function, isAnchor);
    clone->skipAnchorsForward();
    return clone;
  }

  // A function cursor bounded by this block, for scans of the rest of the block.
  std::unique_ptr<ListCursor<I>> CloneWithinBlock() const {
    Bounds<I> block{initial, initialClone.get(), sentinel};
    auto clone = std::make_unique<FunctionBoundedCursor<I>>(inner->Clone(), block, isAnchor);
    clone->skipAnchorsForward();
    return clone;
  }

  I Current() const override {
    I current = inner->Current();
    if (sentinel != I{} && current == sentinel) return I{};
    return current;
  }

  // Lands on the block's first real instruction, however the block was edited since.
  I First() override {
    inner = initialClone->Clone();
    for (I current = inner->Current(); current != I{} && isAnchor(current) && current != sentinel;
         current = inner->Current()) {
      inner->Next();
    }
    return Current();
  }

  void InsertAfter(I value) override { inner->InsertAfter(std::move(value)); }
  void InsertBefore(I value) override { inner->InsertBefore(std::move(value)); }
  I Last() override { return I{}; }

  // Stepping onto the next block's anchor ends the block; a further step enters the next block of
  // the same function, never the next function.
  I Next() override {
    if (detail::AtUpperBound(*inner, function.sentinel)) return I{};
    inner->Next();
    for (I current = inner->Current(); current != I{} && current != sentinel && current != function.sentinel &&
                                        isAnchor(current);
         current = inner->Current()) {
      inner->Next();
    }
    return Current();
  }

  I Peek(std::int64_t offset) const override {
    return detail::PeekWithin(*inner, offset, function.lower, function.sentinel, isAnchor);
  }

  // The block's own anchor is its lower bound.
  I Previous() override {
    I previous = inner->Peek(-1);
    if (previous == I{} || isAnchor(previous)) return I{};
    inner->Previous();
    return Current();
  }

  I Remove() override {
    if (!Valid()) return I{};
    return inner->Remove();
  }

  I Replace(I value) override { return inner->Replace(std::move(value)); }

  I Skip(std::int64_t count) override {
    for (; count < 0; ++count) {
      I previous = inner->Peek(-1);
      if (previous == I{} || (function.lower != I{} && previous == function.lower)) break;
      inner->Previous();
    }
    for (; count > 0; --count) {
      if (detail::AtUpperBound(*inner, function.sentinel)) break;
      inner->Next();
    }
    return Current();
  }

  bool Valid() const override { return Current() != I{}; }

 private:
  std::unique_ptr<ListCursor<I>> inner;
  std::unique_ptr<ListCursor<I>> initialClone;
  I initial;
  I sentinel;
  Bounds<I> function;
  AnchorTest<I> isAnchor;
};

}  // namespace holvet::emitter::backend::optimizer
