#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using testing::AnalyzedGenerated;
using testing::RoutineOf;
using testing::RuntimeNumber;

constexpr std::int64_t kStringCopy = 179;
constexpr std::int64_t kDynamicArrayCopy = 23;

constexpr const char* kTypes =
    "program p;\n"
    "type Item = record name, tag : string; n : int64; end; Items = array of Item;\n"
    "     Names = array of string; Fixed = array[1..4] of string; Ints = array of int64; Grid = array of Ints;\n"
    "     Pair = record left, right : Item; end; PItem = pointer Item;\n"
    "var global : Items; held : Item;\n";

// Where each string or array copy of the routine writes: into the selected place itself
// ("place"), into an old descriptor loaded from it before the store ("old"), or into the value
// (or its fields) that the store then puts there ("value").
std::vector<std::string> copyDestinations(const AnalyzedGenerated& g, const std::string& entry) {
  const auto body = RoutineOf(g, entry);
  std::map<std::int64_t, const qi::Instruction*> made;
  std::vector<std::string> found;
  // A call's arguments come before it.
  std::vector<const qi::Address*> arguments;
  for (const qi::Instruction* i : body) {
    const auto& q = i->Quadruple;
    if (q.Result != nullptr && q.Result->Variant == qi::Variant::Temporary) made[q.Result->TemporaryNumber] = i;
    if (q.Operation == qi::Operation::Argument) arguments.push_back(q.Arg1);
    if (q.Operation != qi::Operation::CallRuntime && q.Operation != qi::Operation::Call) continue;
    const std::vector<const qi::Address*> passed = std::move(arguments);
    arguments.clear();
    if (q.Operation == qi::Operation::Call) continue;
    const std::int64_t number = RuntimeNumber(i);
    if ((number != kStringCopy && number != kDynamicArrayCopy) || passed.empty()) continue;
    const qi::Address* destination = passed.front();
    const qi::Instruction* definition =
        destination->Variant == qi::Variant::Temporary ? made[destination->TemporaryNumber] : nullptr;
    std::string where = "value";
    if (definition != nullptr && (definition->Quadruple.Operation == qi::Operation::LoadStructureField ||
                                  definition->Quadruple.Operation == qi::Operation::LoadArrayElement)) {
      const qi::Address* base = definition->Quadruple.Arg1;
      // The address of a field of the value itself (a temporary that is no pointer) is the value.
      const bool ofValue = base->Variant == qi::Variant::Temporary && !base->DataType->IsPointer();
      if (!ofValue) where = base->Modifier == qi::MemoryModifier::Address ? "place" : "old";
    }
    found.push_back(where);
  }
  return found;
}

TEST(PlaceReuse, AStoreIntoAFieldOrElementOfALocalCopiesIntoThePlaceOrItsOldDescriptors) {
  struct Case {
    const char* body;
    std::vector<std::string> destinations;
  };
  const std::vector<Case> cases{
      // A string or an array is copied into the place, which the copy replaces.
      {"it.tag := it.tag + s", {"place"}},
      {"items[i].name := s", {"place"}},
      {"names[i] := s", {"place"}},
      {"fixed[i] := s", {"place"}},
      {"grid[i] := row", {"place"}},
      // A record's strings go into the descriptors it held, loaded before the store.
      {"items[i] := it", {"old", "old"}},
      {"pair.left := it", {"old", "old"}},
      // The element's own value: the copies read what the store put there.
      {"items[i] := items[i]", {"old", "old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    AnalyzedGenerated g(std::string(kTypes) +
                        "procedure q(s : string, row : Ints, i : int32);\n"
                        "var it : Item; items : Items; names : Names; fixed : Fixed; grid : Grid; pair : Pair;\n"
                        "begin " +
                        c.body + " end;\nbegin end.");
    ASSERT_FALSE(g.err) << g.err->Text();
    EXPECT_EQ(copyDestinations(g, "p.q"), c.destinations);
  }
}

TEST(PlaceReuse, PlacesWhoseStorageMayBeHeldElsewhereCopyTheValueAsBefore) {
  struct Case {
    const char* declarations;
    const char* body;
    std::vector<std::string> destinations;
  };
  const std::vector<Case> cases{
      // A by-value parameter shares its strings with the caller's argument.
      {"", "v.name := s", {"value"}},
      // A variable of an enclosing activation: a callee may hold its storage as an argument.
      {"", "global[i].name := s", {"value"}},
      {"", "global[i] := held", {"value", "value"}},
      // Through a pointer.
      {"var pi : PItem;", "pi := address it; pi.name := s", {"value"}},
      // A walk's control variable holds the walked element, during the walk and after it.
      {"var items : Items;", "for it in items do items[0].name := s", {"value"}},
      {"var items : Items;", "for it in items do ; items[0].name := s", {"value"}},
      {"var items : Items;", "for it in items do ; it.name := s", {"value"}},
      // A string literal is stored as it is.
      {"var items : Items;", "items[i].name := \"x\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    AnalyzedGenerated g(std::string(kTypes) + "procedure q(v : Item, s : string, i : int32);\nvar it : Item; " +
                        c.declarations + "\nbegin " + c.body + " end;\nbegin end.");
    ASSERT_FALSE(g.err) << g.err->Text();
    std::vector<std::string> destinations = copyDestinations(g, "p.q");
    EXPECT_EQ(destinations, c.destinations);
  }
}

}  // namespace
}  // namespace vorn::generator
