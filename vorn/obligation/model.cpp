/*
 * Turns the results of the obligation analysis into text and numbers. Lifetime classes get their
 * names from a constant table expanded from the shared class list, and failure codes get their
 * message templates from one map built on first use. The result queries keep no tallies: each
 * count walks the site list again, while the lookup by token does a binary search and so depends
 * on that list's order.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "vorn/obligation/failures.h"
#include "vorn/obligation/obligation.h"

namespace vorn::obligation {

namespace {

struct className {
  LifetimeClass value;
  std::string_view text;
};

// The list macro passes three arguments per class, but only the name and text are kept here. A
// class added to the list gets its entry without an edit to this table.
constexpr std::array kClassNames = {
#define VORN_OBLIGATION_CLASS_NAME(name, value, text) className{LifetimeClass::name, text},
    VORN_OBLIGATION_LIFETIME_CLASSES(VORN_OBLIGATION_CLASS_NAME)
#undef VORN_OBLIGATION_CLASS_NAME
};

}  // namespace

std::string String(LifetimeClass lifetimeClass) {
  for (const className& entry : kClassNames) {
    if (entry.value == lifetimeClass) return std::string(entry.text);
  }
  // Reached only for a value that no table entry holds, such as an integer cast to the enum; the
  // caller gets an empty string, not an error.
  return {};
}

const ostel::errors::FailureMap& Failures() {
  // Built once, on the first call, and shared by later callers, so the returned reference stays
  // valid. Each %v is filled by position: the not-released message needs the line of the last use
  // first, then the line of the leaving path, while the allocated-again message takes no argument.
  static const ostel::errors::FailureMap map = {
      {kUnrecognizedOperation, "unrecognized operation in obligation analysis: %v"},
      {kNotReleasedOnEveryPath,
       "heap cell is not released on every path: last use at line %v, the path leaving at line %v releases nothing "
       "— dispose it, defer the dispose, return it, or bind it to an owner with 'until'"},
      {kAllocatedAgainWhileOwed,
       "heap cell is allocated again while the previous cell is still owed — dispose the previous cell before the "
       "allocation repeats, or bind it to an owner with 'until'"},
      {kDisposedAgain,
       "heap cell is disposed again after it was already released on every path reaching here — remove the repeated "
       "dispose of the cell allocated at line %v"},
      {kUsedAfterDispose,
       "heap cell is dereferenced after it was already released on every path reaching here — the cell allocated at "
       "line %v is used after its dispose; move the use before the release"},
      {kSecondOwner,
       "heap cell is handed to a second owner: the cell allocated at line %v already belongs to a container that "
       "releases it, and an owning field or element releases everything it holds — so this store gives one cell two "
       "owners and its release would happen twice, from code nobody wrote. Store a fresh cell here, mark the "
       "destination 'borrowed pointer' to borrow rather than own, or move the cell by clearing the slot that held "
       "it"},
      {kBorrowedReturnAfterDispose,
       "borrowed result returns a cell this function already released — the cell allocated at line %v is disposed "
       "before the return crosses, so the caller would read freed memory through the view; return before the "
       "dispose, or answer an owning pointer that transfers the cell whole"},
      {kOwningReturnAfterDispose,
       "owning result returns a cell this function already released — the cell allocated at line %v is disposed "
       "before the return, so the caller would own freed memory: return it unreleased and let the caller dispose "
       "it, or do not return it"},
  };
  return map;
}

std::int64_t Result::ClassCount(LifetimeClass lifetimeClass) const {
  return std::count_if(Sites.begin(), Sites.end(), [&](const Site& s) { return s.Class == lifetimeClass; });
}

// With 5 allocation sites, 2 of them ManualUnverified, this gives 3.
std::int64_t Result::FlowTrackedCount() const {
  return AllocationSites() - ClassCount(LifetimeClass::ManualUnverified);
}

// Reads the site's own flag, whatever its class, so a site can count both here and in a class
// count.
std::int64_t Result::UndischargedCount() const {
  return std::count_if(Sites.begin(), Sites.end(), [](const Site& s) { return s.Undischarged; });
}

std::int64_t Result::AutoDisposableCount() const {
  return std::count_if(Sites.begin(), Sites.end(), [](const Site& s) { return s.AutoDisposable; });
}

std::pair<Site, bool> Result::SiteByToken(std::int64_t tokenStreamIndex) const {
  // The sites are sorted by token, one per token.
  auto found = std::lower_bound(Sites.begin(), Sites.end(), tokenStreamIndex,
                                [](const Site& s, std::int64_t token) { return s.TokenStreamIndex < token; });
  // The search stops at the first token not below the one asked for, so equality must still be
  // checked. With tokens 4, 9 and 15, asking for 10 stops at 15 and fails, and asking for 20
  // reaches the end, which must be tested before the dereference. The site is returned as a copy,
  // so changing it leaves the result untouched.
  if (found != Sites.end() && found->TokenStreamIndex == tokenStreamIndex) return {*found, true};
  // The site here is only a filler; callers must test the flag before reading it.
  return {Site{}, false};
}

}  // namespace vorn::obligation
