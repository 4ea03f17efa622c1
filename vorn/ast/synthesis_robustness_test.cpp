// The synthesis runs over whatever the parser built, complete or recovered from errors: no input
// may end in a crash or an internal failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/source_test.h"

namespace vorn::ast {
namespace {

using testing::ParseUnit;
using testing::Source;

// The text must parse without a diagnostic, and the tests below use it twice: once whole and once
// cut after each byte. A construct added here is therefore also tried in all its half-written
// forms. The instance names expected further down come from pairs, cells and sum, so changing
// those declarations changes that list.
constexpr std::string_view kProgram = R"(program sample;
gen N : int64;
type
  Color = (red, green, blue);
  Node = record next : pointer Node; item : int64; end;
  Tree = record left, right : pointer Node; shade : Color; end;
  List of T = record head : pointer List of T; item : T; end;
  Pair of (A, B) = record first : A; second : List of B; end;
  Buffer of (T, N) = array [1..N] of T;
var
  total : int64 := 0;
  pairs : Pair of (int64, List of float64);
  cells : Buffer of (uint8, 16);
function sum(a : array [1..M] of T, k : T): T; gen T is Numeric; M : int64;
  const two : int64 = 2;
  var acc : T := k;
  procedure bump(h : int64); begin acc := acc + h end;
begin
  begin var t : int64 := two; acc := acc * t end;
  sum := sum(a, acc) on fail use k
end;
begin
  outer: while total < 10 do
  begin
    var k : int64 := 1;
    repeat k := k - 1 until k <= 0;
    next outer when odd k
  end;
  select on x in s do total := total + x; on timeout 5 do leave end on fail e do total := 0;
  synchronized total := [1, 2..4] # [] as int64
end.
)";

// Instantiates every generic function of the block with int64 for its type parameters and 8 for
// its value parameters.
void InstantiateAll(Source& source, Block* block) {
  // The registry comes from the root block even though the scope walked is that of the given
  // block; its arena holds the value arguments made below.
  const auto* registry = source.Root()->TypeRegistry();
  for (Declaration* declaration : block->DeclarationScope()->Declarations()) {
    auto* function = dynamic_cast<FunctionDeclaration*>(declaration);
    // A cut-off program can leave a function without a block, and an ordinary function has nothing
    // to bind; both are passed over.
    if (!function || !function->Block() || !IsGenericTemplate(function)) continue;
    ostel::typesystem::TypeBindings binding;
    for (GenericDeclaration* parameter : EffectiveTypeParametersOf(function)) {
      // For sum this binds T to int64 and M to 8, which gives the instance name sum__int64__8.
      binding[parameter->IdentifierName()] = parameter->IsValueParameter()
                                                 ? ostel::typesystem::NewValueArgumentDescriptor(registry->Arena(), 8)
                                                 : registry->BuiltInDataType("int64");
    }
    InstantiateGenericFunction(*source.arena, source.Root(), function, binding);
  }
}

// Runs the passes in dependency order: generic types are instantiated before the dispose
// procedures, because instantiated records get such procedures too. The copies at the end are
// discarded, since the only question is whether making them raises. A failed ASSERT leaves this
// function alone, not the calling test.
void SynthesizeEverything(Source& source) {
  Block* root = source.Root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(SynthesizeVariableInitializerAssignments(*source.arena, root), nullptr);
  Error types = SynthesizeGenericTypeInstantiations(*source.arena, root);
  EXPECT_EQ(types, nullptr) << (types ? types->Text() : "");
  SynthesizeDisposeProcedures(*source.arena, root);
  InstantiateAll(source, root);
  for (Declaration* declaration : root->DeclarationScope()->Declarations()) {
    auto* function = dynamic_cast<FunctionDeclaration*>(declaration);
    // The dispose procedures hold the one statement kind that is never copied.
    if (function && function->Block() && !Any(function->FunctionKind() & FunctionKind::System))
      (void)CloneSubtree(*source.arena, function->Block()->Statement(), root->TypeRegistry());
  }
  (void)CloneSubtree(*source.arena, root->Statement(), root->TypeRegistry());
}

TEST(SynthesisRobustness, TheSampleProgramIsSynthesizedWhole) {
  Source source = ParseUnit(kProgram);
  ASSERT_THAT(source.Codes(), ::testing::IsEmpty());
  SynthesizeEverything(source);
  // Pair of (int64, List of float64) needs the inner List of float64 as well, so one variable
  // accounts for two of these names. The superset match lets the sample's own declarations appear
  // beside them.
  EXPECT_THAT(source.Names(), ::testing::IsSupersetOf({"List__float64", "Pair__int64__List__float64",
                                                       "Buffer__uint8__16", "disposeSubtree_Node", "sum__int64__8"}));
}

TEST(SynthesisRobustness, EveryPrefixIsSynthesizedWithoutAFailure) {
  // The bound is inclusive, so the loop covers the empty text at 0 and the whole program at the
  // last step.
  for (std::size_t length = 0; length <= kProgram.size(); ++length) {
    std::string prefix(kProgram.substr(0, length));
    Source source = ParseUnit(prefix);
    // Without a root block there is nothing to synthesize, and the ASSERT in SynthesizeEverything
    // would report a failure.
    if (!source.Root()) continue;
    try {
      SynthesizeEverything(source);
    } catch (const ostel::support::Panic& panic) {
      // Prefixes grow byte by byte, so stopping at the first panic reports the shortest text that
      // causes it.
      ADD_FAILURE() << panic.what() << "\nafter " << length << " bytes:\n" << prefix;
      return;
    }
  }
}

}  // namespace
}  // namespace vorn::ast
