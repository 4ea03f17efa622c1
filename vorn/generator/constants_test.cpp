/*
 * Checks the tables made for array constants and the addresses passed for constant record
 * parameters. The table test lowers two statements and compares the registered table with the
 * instructions that point to it. The address tests share one program whose routine f passes a
 * received parameter, a local and a program variable to g; its record parameters are first
 * promoted to passing by constant address. They then call the generator's helpers directly on
 * those call sites, and read the stream to see whether an address was forwarded, taken directly or
 * taken from a copy.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/function.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/regions.h"

namespace vorn::generator {
namespace {

namespace ts = ostel::typesystem;
using testing::Analyzed;
using testing::IntegerOf;
using testing::Last;
using testing::OperationsFrom;
using ::testing::ElementsAre;

// One statement indexes with a variable and the other with a literal, so both forms of selection
// are shown to go through the same table.
TEST(ConstantTables, TwoUsesOfAnArrayConstantShareOneTable) {
  Analyzed a(
      "program p;\ntype A = array[0..2] of int32;\nconst primes : A = (2, 3, 5);\nvar i : int32;\n"
      "begin\ni := primes[i];\ni := primes[1]\nend.\n");
  // The symbol configuration turns the analyzer's array constant into the unit's list of values.
  qi::SymbolPtr symbol = a.G().symbolOf(a.Find("primes"));
  ASSERT_TRUE(symbol->DataType()->IsArray());
  EXPECT_EQ(symbol->Content()->Constant->Value, qi::Value(qi::ValueList{2, 3, 5}));
  for (std::size_t n : {0u, 1u}) {
    a.Lower(n);
    // The last instruction of each statement reads the element through a pointer, not from a
    // variable.
    EXPECT_EQ(a.Stream().back()->Quadruple.Arg1->Modifier, qi::MemoryModifier::Indirect);
  }
  const auto* tables = a.G().intermediateCode->ConstantTables();
  ASSERT_NE(tables, nullptr);
  ASSERT_EQ(tables->size(), 1u);
  EXPECT_EQ(tables->begin()->first, "const." + symbol->Key());
  EXPECT_EQ(tables->begin()->second.ElementByteSize, 4);
  EXPECT_EQ(tables->begin()->second.Values, (std::vector<qi::Value>{2, 3, 5}));
  std::size_t copies = 0;
  for (auto* i : a.Stream()) {
    // Integer literals are also emitted as copyLiteral, so only those with a pointer result count
    // as table addresses.
    if (i->Quadruple.Operation != qi::Operation::CopyLiteral || !i->Quadruple.Result->DataType->IsPointer()) continue;
    ++copies;
    EXPECT_EQ(*i->Quadruple.Arg1->Value.Text(), "const." + symbol->Key());
    // The same bit that constantTablePointer adds to the pointer's origin.
    EXPECT_TRUE(Any(i->Quadruple.Result->DataType->Origin() & static_cast<ts::DataTypeOrigin>(256)));
  }
  // The table is shared but its address is not: two uses give two copies of the address and one
  // table.
  EXPECT_EQ(copies, 2u);
  a.ExpectContract();
}

// The order of the calls in f matters, because Call selects them by position: 0 passes the
// parameter y, 1 the variable local and 2 the program variable shared.
constexpr const char* kCalls =
    "program p;\n"
    "type Big = record a, b, c : int64; end;\n"
    "var shared : Big;\n"
    "procedure g(const x : Big); begin end;\n"
    "procedure f(const y : Big);\n"
    "var local : Big;\n"
    "begin\n"
    "  g(y);\n"
    "  g(local);\n"
    "  g(shared)\n"
    "end;\n"
    "begin end.\n";

// Promotes every 'const' record parameter to passing by constant address, as the analyzer does.
void PromoteConstantAggregates(Analyzed& a) {
  (void)ast::Walk(a.Root(), ast::TraversalOrder::PreOrder, nullptr, [](ast::Node* node, const ast::WalkArgument&) {
    auto* parameter = dynamic_cast<ast::ParameterDeclaration*>(node);
    if (parameter == nullptr || !parameter->Symbol() || !parameter->Symbol()->DataType()->IsStructure()) return;
    // This is a copy of the content, so the change takes effect only through SetContent.
    auto content = parameter->Symbol()->Content();
    content.PassingMode = ts::ParameterPassingMode::ByConstantAddress;
    parameter->Symbol()->SetContent(content);
    // The mode is held by the declaration as well as by its symbol, and the two have to agree.
    parameter->SetPassingMode(ts::ParameterPassingMode::ByConstantAddress);
  });
}

struct CallSite {
  ast::IdentifierUse* callee;
  ast::Expression* argument;
};

// The casts hold only for the shape of kCalls: f's body is a compound statement made up of calls,
// so n must be 0, 1 or 2.
CallSite Call(Analyzed& a, std::size_t n) {
  auto* f = static_cast<ast::FunctionDeclaration*>(a.Find("f"));
  auto* body = static_cast<ast::CompoundStatement*>(f->Block()->Statement());
  auto* call = static_cast<ast::CallStatement*>(body->Statements()[n]);
  return {call->Function(), call->Function()->Arguments().front()};
}

TEST(ConstantAddressArguments, AReceivedAddressIsForwardedAndOthersAreCopied) {
  Analyzed a(kCalls, {}, ostel::platform::StringEncoding::Utf32, {}, PromoteConstantAggregates);
  auto* f = static_cast<ast::FunctionDeclaration*>(a.Find("f"));
  ast::Block* block = f->Block();
  const ts::TypeDescriptor* big = a.Find("Big")->Symbol()->DataType();
  // Forwarding loads the pointer the caller received and copies nothing.
  auto forward = Call(a, 0);
  // The helper emits into the stream and returns the address of the pointer to pass, so both are
  // examined.
  const qi::Address* pointer = a.G().constantAddressArgument(block, forward.callee, forward.argument, big, 0);
  EXPECT_THAT(a.Operations(), ElementsAre("loadVariable"));
  EXPECT_EQ(a.Stream().back()->Quadruple.Arg1->Variant, qi::Variant::Parameter);
  EXPECT_EQ(a.Stream().back()->Quadruple.Arg1->Modifier, qi::MemoryModifier::Value);
  EXPECT_TRUE(pointer->DataType->IsPointer());
  // A local passed to an ordinary procedure, and a variable of the enclosing program, are copied.
  for (std::size_t n : {1u, 2u}) {
    // Remembers where the stream stood, so that only the instructions of this argument are
    // compared.
    const std::size_t from = a.Stream().size();
    auto site = Call(a, n);
    a.G().constantAddressArgument(block, site.callee, site.argument, big, 0);
    // The first load evaluates the record, the store fills the hidden variable and the second load
    // takes that variable's address.
    EXPECT_THAT(OperationsFrom(a, from), ElementsAre("loadVariable", "storeVariable", "loadVariable"));
    const qi::Instruction* address = a.Stream().back();
    EXPECT_EQ(address->Quadruple.Arg1->Modifier, qi::MemoryModifier::Address);
    // The instruction at from + 1 is the store. Matching its target shows that the address belongs
    // to the copy and not to the original variable.
    EXPECT_EQ(address->Quadruple.Arg1->Name, a.Stream()[from + 1]->Quadruple.Result->Name);
  }
  a.ExpectContract();
}

// The signature decides here. The same local that is copied for g goes by its own address to h,
// and is refused again for hp, whose second parameter is a pointer to Big.
TEST(ConstantAddressArguments, ALocalPassedToADeclaredSignatureIsPassedByItsOwnAddress) {
  Analyzed a(kCalls, {}, ostel::platform::StringEncoding::Utf32, {}, PromoteConstantAggregates);
  const auto* registry = a.Root()->TypeRegistry();
  auto& types = registry->Arena();
  const ts::TypeDescriptor* big = a.Find("Big")->Symbol()->DataType();
  // An imported routine h(const x : Big; n : int64): its by-value parameter is plain.
  auto make = [&](const std::string& name, const ts::TypeDescriptor* byValue) {
    auto* signature = ast::newSignatureDeclaration(*a.arena, name, {}, "", 0);
    // The first parameter is constant and is skipped by the overlap check, so the second one alone
    // decides the outcome.
    const auto* type = ts::NewFunctionTypeDescriptor(
        types,
        {ts::NewFunctionParameter(types, big, ts::ParameterPassingMode::ByConstantAddress),
         ts::NewFunctionParameter(types, byValue, ts::ParameterPassingMode::ByValue)},
        nullptr, false, ts::DataTypeOrigin::C, registry->Abi());
    ast::AbstractSyntax content;
    content.GlobalName = name;
    signature->SetSymbol(ast::NewSymbol(name, ostel::symbols::EntryKind::Signature, type, ostel::errors::Component::Ast,
                                        content));
    return signature;
  };
  auto* plain = make("h", registry->BuiltInDataType("int64"));
  // One that also takes a pointer through which it could write into the argument's storage.
  auto* overlapping = make("hp", ts::NewPointerTypeDescriptor(types, big, ts::DataTypeOrigin::Vorn, registry->Abi()));
  // A false result means that no error came back. Both signatures must be in scope before the
  // calls are renamed to them.
  ASSERT_FALSE(a.Root()->DeclarationScope()->AppendDeclarations({plain, overlapping}));
  auto* f = static_cast<ast::FunctionDeclaration*>(a.Find("f"));
  // Renaming redirects the call without new source text; the check on Declaration() below confirms
  // that the name now resolves to the signature.
  for (std::size_t n : {1u, 2u}) Call(a, n).callee->SetIdentifierName("h");
  auto local = Call(a, 1);
  ASSERT_EQ(local.callee->Declaration(), plain);
  const qi::Address* direct = a.G().constantAddressDirectVariable(local.callee, local.argument, big);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->Modifier, qi::MemoryModifier::Address);
  a.G().constantAddressArgument(f->Block(), local.callee, local.argument, big, 0);
  // The stream holds this one load and nothing more, so the earlier question to
  // constantAddressDirectVariable emitted no code and no copy was made.
  EXPECT_THAT(a.Operations(), ElementsAre("loadVariable"));
  // A variable of the enclosing activation is copied all the same.
  auto outer = Call(a, 2);
  // shared is declared outside f, so its depth differs from that of its use, and the signature's
  // harmless parameters do not change the answer.
  EXPECT_EQ(a.G().constantAddressDirectVariable(outer.callee, outer.argument, big), nullptr);
  local.callee->SetIdentifierName("hp");
  EXPECT_EQ(a.G().constantAddressDirectVariable(local.callee, local.argument, big), nullptr);
  a.ExpectContract();
}

TEST(ConstantAddressArguments, CalleeQuestions) {
  Analyzed a(kCalls, {}, ostel::platform::StringEncoding::Utf32, {}, PromoteConstantAggregates);
  ast::Declaration* g = a.Find("g");
  const ts::TypeDescriptor* type = g->Symbol()->DataType();
  const auto* function = ts::AsInterface<ts::FunctionTypeDescriptor>(type);
  EXPECT_EQ(calleeParameterPassingMode(g, function, 0), ts::ParameterPassingMode::ByConstantAddress);
  // g has a single parameter, so index 1 lies past the end and falls back to ByValue, as does a
  // call with neither declaration nor type.
  EXPECT_EQ(calleeParameterPassingMode(g, function, 1), ts::ParameterPassingMode::ByValue);
  EXPECT_EQ(calleeParameterPassingMode(nullptr, nullptr, 3), ts::ParameterPassingMode::ByValue);
  // The declaration's stamp decides over the function type.
  auto content = g->Symbol()->Content();
  // The same type is passed both times while only the stamp changes, so the differing answers can
  // come only from the declaration.
  content.MaySuspend = false;
  g->Symbol()->SetContent(content);
  EXPECT_FALSE(calleeMaySuspend(g, type));
  content.MaySuspend = true;
  g->Symbol()->SetContent(content);
  EXPECT_TRUE(calleeMaySuspend(g, type));
  EXPECT_FALSE(calleeMaySuspend(nullptr, nullptr));
}

}  // namespace
}  // namespace vorn::generator
