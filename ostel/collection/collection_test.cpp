/*
 * Pins down the behaviour of the set, the iterator and the linked list with its cursors, including
 * what they do at and beyond their ends. The iterator remembers on which side it ran off its
 * items, while a list cursor that runs off stands on nothing until First or Last places it again.
 * The cursor tests run as one long sequence of edits, so each expectation depends on the calls
 * before it. Several cursors can share a list, and one whose node was removed through another must
 * stop with a fatal failure. The last tests cover edits from several threads and the JSON form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ostel/collection/iterator.h"
#include "ostel/collection/list.h"
#include "ostel/collection/set.h"
#include "ostel/support/json.h"

namespace ostel::collection {
namespace {

TEST(Set, Operations) {
  auto a = NewSet<int>();
  for (int v : {1, 2}) a.Add(v);
  auto b = NewSetWithCapacity<int>(8);
  for (int v : {1, 2, 3}) b.Add(v);
  EXPECT_TRUE(a.Equals(a));
  // Since {1, 2} is a subset of {1, 2, 3}, a comparison that checked membership in one direction
  // only would pass one of these two lines.
  EXPECT_FALSE(a.Equals(b));
  EXPECT_FALSE(b.Equals(a));

  auto c = NewSet<int>();
  c.AddAll(b);
  c.Add(3);
  EXPECT_TRUE(c.Equals(b));
  c.RemoveAll(a);
  // Only one member is left, so the comparison doesn't depend on the order of ToSlice.
  EXPECT_EQ(c.ToSlice(), std::vector<int>{3});
  b.RetainAll(a);
  EXPECT_TRUE(b.Equals(a));
  // 7 is not a member; removing it must change nothing.
  b.Remove(7);
  b.Remove(1);
  EXPECT_FALSE(b.Contains(1));
  EXPECT_TRUE(b.Contains(2));
  // The set is its own argument here, so the removal must cope with the argument shrinking while
  // it works.
  a.RemoveAll(a);
  EXPECT_TRUE(a.Empty());
  EXPECT_EQ(Set<std::string>().Length(), 0u);

  Set<std::string> names;
  names.Add("x");
  names.Add("y");
  names.Add("x");
  auto members = names.ToSlice();
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"x", "y"}));
  names.Clear();
  EXPECT_EQ(names.Length(), 0u);
}

// The iterator is tested on pointers to this type, so that nullptr can stand for "no item".
struct Block {
  int id;
};

TEST(Iterator, WalksAndClampsAtBothEnds) {
  Block b1{1}, b2{2}, b3{3};
  auto it = NewIterator<Block*>({&b1, &b2, &b3});
  EXPECT_EQ(it->Current(), &b1);
  EXPECT_TRUE(it->Valid());
  EXPECT_EQ(it->Peek(2), &b3);
  EXPECT_EQ(it->Peek(3), nullptr);
  EXPECT_EQ(it->Peek(-1), nullptr);
  EXPECT_EQ(it->Next(), &b2);
  EXPECT_EQ(it->Next(), &b3);
  EXPECT_EQ(it->Next(), nullptr);
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(it->Peek(-1), nullptr);  // Peek needs a valid position
  EXPECT_EQ(it->Next(), nullptr);
  EXPECT_EQ(it->Previous(), &b3);  // past the end (position 3) one step back is the last item

  EXPECT_EQ(it->First(), &b1);
  EXPECT_EQ(it->Skip(-1), nullptr);  // before the start
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(it->Previous(), nullptr);
  // Previous had to stay at position -1 for this to hold: two steps from there reach position 1,
  // which is b2.
  EXPECT_EQ(it->Skip(2), &b2);
  EXPECT_EQ(it->Last(), &b3);
  // From position 2, adding INT64_MAX would overflow, so the skip must clamp to the end; the next
  // line does the same towards the start.
  EXPECT_EQ(it->Skip(INT64_MAX), nullptr);
  EXPECT_EQ(it->Skip(INT64_MIN), nullptr);
  EXPECT_EQ(it->Next(), &b1);  // from before the start

  auto empty = NewIterator<Block*>({});
  EXPECT_FALSE(empty->Valid());
  EXPECT_EQ(empty->Next(), nullptr);
  EXPECT_EQ(empty->First(), nullptr);
  EXPECT_EQ(empty->Last(), nullptr);
  EXPECT_EQ(empty->Previous(), nullptr);
  EXPECT_EQ(empty->Skip(3), nullptr);
  EXPECT_EQ(empty->Length(), 0);
}

std::vector<int> Values(const MutableList<int>& list) { return list.ToSlice(); }

// True when the call stops with the use-after-Remove failure.
template <class F>
bool StopsOnRemoved(F&& f) {
  try {
    f();
  } catch (const support::Panic& panic) {
    EXPECT_TRUE(errors::HasFailure(panic.Diagnostic(), {kCursorOnRemovedElement}));
    EXPECT_TRUE(errors::HasSeverity(panic.Diagnostic(), errors::Severity::Fatal));
    return panic.Diagnostic()->Text().find("use-after-Remove") != std::string::npos;
  }
  return false;
}

// No element is 0, so a returned 0 can only mean that the cursor found nothing.
TEST(List, CursorEdits) {
  auto list = NewMutableList<int>();
  EXPECT_TRUE(list->Empty());
  for (int v : {2, 3, 4}) list->Append(v);
  list->Prepend(1);
  auto c = list->Cursor();
  EXPECT_EQ(c->Current(), 1);
  c->InsertBefore(10);  // before the head: the new node is the head
  EXPECT_EQ(c->Current(), 1);
  EXPECT_EQ(Values(*list), (std::vector<int>{10, 1, 2, 3, 4}));
  EXPECT_EQ(c->Peek(-1), 10);
  EXPECT_EQ(c->Peek(-2), 0);  // beyond the head: the zero value
  EXPECT_EQ(c->Peek(3), 4);
  EXPECT_EQ(c->Next(), 2);
  c->InsertAfter(25);
  // The insertion left the cursor on 2, with 25 behind it, so Replace returns 2 and the following
  // Remove lands on 25.
  EXPECT_EQ(c->Replace(20), 2);
  EXPECT_EQ(c->Remove(), 20);  // the cursor moves to the successor
  EXPECT_EQ(c->Current(), 25);
  EXPECT_EQ(c->Skip(2), 4);
  EXPECT_EQ(c->Remove(), 4);  // removing the tail leaves the cursor on nothing
  EXPECT_EQ(list->Back(), 3);
  EXPECT_FALSE(c->Valid());
  // Unlike the iterator, the cursor has no position past the tail to return from, so moving and
  // removing both yield 0.
  EXPECT_EQ(c->Next(), 0);
  EXPECT_EQ(c->Remove(), 0);
  c->InsertBefore(5);  // on nothing: appends, still on nothing
  EXPECT_FALSE(c->Valid());
  EXPECT_EQ(Values(*list), (std::vector<int>{10, 1, 25, 3, 5}));
  EXPECT_EQ(list->Length(), 5);
  EXPECT_EQ(c->Last(), 5);
  EXPECT_EQ(c->Skip(-10), 0);
  EXPECT_FALSE(c->Valid());
  EXPECT_EQ(c->First(), 10);
  EXPECT_EQ(c->Previous(), 0);
  EXPECT_FALSE(c->Valid());
}

TEST(List, RemovingTheOnlyElementEmptiesTheList) {
  auto list = NewMutableList<int>();
  list->Append(7);
  auto c = list->Cursor();
  EXPECT_EQ(c->Remove(), 7);
  EXPECT_FALSE(c->Valid());
  EXPECT_EQ(list->Length(), 0);
  EXPECT_TRUE(list->ToSlice().empty());
  EXPECT_EQ(c->First(), 0);
  EXPECT_EQ(c->Last(), 0);
  EXPECT_EQ(list->Back(), 0);
  list->Append(8);  // head and tail were reset: the list works as new
  EXPECT_EQ(list->Back(), 8);
  // The same cursor that emptied the list works again once First places it.
  EXPECT_EQ(c->First(), 8);
  EXPECT_EQ(c->Last(), 8);
}

TEST(List, CursorOnARemovedNodeStopsUntilReacquired) {
  auto list = NewMutableList<int>();
  for (int v : {1, 2, 3}) list->Append(v);
  auto a = list->Cursor();
  a->Next();
  auto b = a->Clone();
  // Both cursors stood on 2. The one that removes it moves on to 3, while b is left on the removed
  // node.
  EXPECT_EQ(a->Remove(), 2);
  EXPECT_EQ(a->Current(), 3);
  EXPECT_TRUE(StopsOnRemoved([&] { b->Current(); }));
  EXPECT_TRUE(StopsOnRemoved([&] { b->Next(); }));
  EXPECT_TRUE(StopsOnRemoved([&] { b->Valid(); }));
  EXPECT_TRUE(StopsOnRemoved([&] { b->Remove(); }));
  EXPECT_TRUE(StopsOnRemoved([&] { b->InsertBefore(9); }));
  // Cloning doesn't launder a stale cursor: either the clone or its first use has to stop.
  EXPECT_TRUE(StopsOnRemoved([&] { b->Clone()->Peek(1); }));
  EXPECT_EQ(list->Length(), 2);  // nothing changed through the stale cursor
  // First starts from the list and not from the cursor's node, which is how a stale cursor is
  // reacquired.
  EXPECT_EQ(b->First(), 1);
  EXPECT_EQ(b->Next(), 3);

  // Clear removes every node for every cursor.
  list->Clear();
  EXPECT_TRUE(StopsOnRemoved([&] { a->Current(); }));
  EXPECT_TRUE(StopsOnRemoved([&] { b->Skip(1); }));
  EXPECT_EQ(a->Last(), 0);
  EXPECT_FALSE(a->Valid());
  EXPECT_TRUE(list->Empty());
}

// Workers of the peephole framework edit disjoint stretches of one instruction list at once: each
// thread inserts into and removes from the stretch between its own two markers.
TEST(List, ConcurrentEditsOfDisjointStretches) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100000;
  auto list = NewMutableList<std::int64_t>();
  // Nine markers, -1 to -9, enclose eight stretches; being negative, they can't collide with the
  // inserted values, which start at 0.
  for (int t = 0; t <= kThreads; ++t) list->Append(-1 - t);
  std::vector<std::unique_ptr<Cursor<std::int64_t>>> markers;
  auto walker = list->Cursor();
  for (int t = 0; t <= kThreads; ++t, walker->Next()) markers.push_back(walker->Clone());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Inserting in front of the right marker keeps the values ascending. That marker is also the
      // left end of the next thread's stretch, so two threads work on either side of one node.
      for (int k = 0; k < kPerThread; ++k) markers[t + 1]->InsertBefore(std::int64_t{t} * kPerThread + k);
      auto cursor = markers[t]->Clone();
      cursor->Next();
      for (int k = 0; k < kPerThread; ++k) {
        if (k % 2 == 0) {
          // Remove already moves to the successor, so a Next here would skip an element. Even
          // values go and odd ones are stepped over: thread 2 keeps 200001, 200003 and so on.
          cursor->Remove();
        } else {
          cursor->Next();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::int64_t> expected;
  for (int t = 0; t <= kThreads; ++t) {
    expected.push_back(-1 - t);
    // The last marker closes the list and has no stretch behind it. In all, 9 markers and 8 times
    // 50000 values remain, 400009 elements.
    if (t == kThreads) break;
    for (int k = 1; k < kPerThread; k += 2) expected.push_back(std::int64_t{t} * kPerThread + k);
  }
  EXPECT_EQ(list->Length(), static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(list->ToSlice(), expected);
}

TEST(List, Json) {
  auto list = NewMutableList<std::string>();
  list->Append("a<b");
  list->Append("&");
  support::Json doc = support::Json::object();
  doc["plain"] = "<";
  doc["list"] = list->MarshalJSON();
  // The list's own output escapes '<' and '&' and must keep those escapes inside the document,
  // whereas the plain string is written unescaped.
  EXPECT_EQ(support::WriteJson(doc, {.indent = -1}), R"({"plain":"<","list":["a\u003cb","\u0026"]})");

  // These are an object, an array of the wrong element type, an unclosed array, plain text and
  // empty input. After each the list must be unchanged, so contents may be replaced only once the
  // whole input has been read.
  for (std::string_view bad : {R"({"a":1})", "[1, 2]", "[\"x\"", "nonsense", ""}) {
    EXPECT_NE(list->UnmarshalJSON(bad), nullptr) << bad;
    EXPECT_EQ(list->ToSlice(), (std::vector<std::string>{"a<b", "&"})) << bad;
  }
  auto c = list->Cursor();
  ASSERT_EQ(list->UnmarshalJSON(R"(["x", "y", "z"])"), nullptr);
  EXPECT_EQ(list->ToSlice(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(list->Length(), 3);
  EXPECT_TRUE(StopsOnRemoved([&] { c->Current(); }));  // the old contents were cleared
  ASSERT_EQ(list->UnmarshalJSON("[]"), nullptr);
  EXPECT_TRUE(list->Empty());
}

}  // namespace
}  // namespace ostel::collection
