#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/structure.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
namespace ts = ostel::typesystem;
using testing::Generated;
using testing::ProgramOptions;

testing::TypeNames records() {
  const auto* registry = ast::testing::SharedRegistry();
  auto& arena = registry->Arena();
  const auto vorn = ts::DataTypeOrigin::Vorn;
  const auto* int64 = registry->BuiltInDataType("int64");
  std::vector<ts::StructureField*> scalars = {ts::NewStructureField(arena, "n", int64)};
  static const ts::TypeDescriptor* plain = ts::NewStructureTypeDescriptor(arena, "S", scalars, false, vorn, registry->Abi());
  static const ts::TypeDescriptor* domain = ts::NewErrorDomainTypeDescriptor(
      arena, "E", 1, {"Bad"}, registry->BuiltInDataType("int32"), vorn, registry->Abi());
  return {{"S", plain}, {"E", domain}};
}

// Marks the named functions as generic instances, as the instantiation leaves them.
testing::Unit::Preparation instances(std::vector<std::string> names) {
  return [names = std::move(names)](ast::testing::Source& source) {
    for (const auto& name : names) {
      if (auto* function = source.Function(name)) function->FunctionKind_ |= ast::FunctionKind::GenericInstantiation;
    }
  };
}

// Whether the assignment in "main" was elided: the receipt writes into the variable and no store
// follows it.
bool elidedInMain(Generated& g, const std::string& variable) {
  bool inside = false;
  bool received = false;
  bool stored = false;
  for (const auto* i : g.Instructions()) {
    const auto& q = i->Quadruple;
    if (q.Operation == qi::Operation::Prologue) inside = *q.Arg1->Value.Text() == "main";
    if (!inside) continue;
    if (q.Operation == qi::Operation::StoreReturnVariable && q.Result->Name == variable) received = true;
    if (q.Operation == qi::Operation::StoreVariable && q.Result->Name == variable) stored = true;
  }
  EXPECT_NE(received, stored) << "exactly one of the receipt and the store writes the variable";
  return received && !stored;
}

TEST(ResultElision, OnlyAPlainResultOfAGenericInstanceOrSignatureIsWrittenStraightIntoALocal) {
  struct Case {
    const char* what;
    const char* declarations;
    const char* statement;
    bool elided;
  };
  const std::vector<Case> cases = {
      {"a generic instance with plain arguments", "var r : S;", "r := mk(1)", true},
      {"a plain user function", "var r : S;", "r := plainMk(1)", false},
      {"a callee that fails a domain", "var r : S;", "r := failing(1)", false},
      {"an on-fail clause", "var r : S;", "r := failing(1) on fail use mk(2)", false},
  };
  const char* functions =
      "function mk(x : int32) : S; begin end;\n"
      "function plainMk(x : int32) : S; begin end;\n"
      "function failing(x : int32) : S fails E; begin end;\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Generated g(std::string("program p; type E = error (Bad); ") + c.declarations + "\n" + functions + "begin " +
                    c.statement + " end.",
                ProgramOptions(), records(), instances({"mk", "failing"}));
    ASSERT_FALSE(g.err) << g.err->Text();
    const std::string target = g.unit.source.Find("r")->Symbol()->Content().FlatName;
    EXPECT_EQ(elidedInMain(g, target), c.elided);
    EXPECT_EQ(g.G().elisionExpression, nullptr);
    EXPECT_EQ(g.G().elisionTarget, nullptr);
    g.ExpectContract();
  }
}

TEST(ResultElision, ATargetOfAnEnclosingFunctionGoesThroughATemporary) {
  Generated g(
      "program p; var r : S;\n"
      "function mk(x : int32) : S; begin end;\n"
      "procedure q(); begin r := mk(1) end;\n"
      "begin end.",
      ProgramOptions(), records(), instances({"mk"}));
  ASSERT_FALSE(g.err) << g.err->Text();
  bool receivedIntoTemporary = false;
  for (const auto* i : g.Instructions()) {
    if (i->Quadruple.Operation == qi::Operation::StoreReturnVariable) {
      receivedIntoTemporary = i->Quadruple.Result->Variant == qi::Variant::Temporary;
    }
  }
  EXPECT_TRUE(receivedIntoTemporary);
  g.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator
