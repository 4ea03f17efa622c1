// The code gate over hand-built units: the label and operand-type contracts as tables over the
// operations, and small units for control flow, addresses, symbols and placed storage.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "holvet/placement/placement.h"
#include "holvet/testing/units.h"
#include "ostel/errors/handler.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/wideinteger.h"
#include "quarvel/intermediate/failures.h"
#include "vorn/quality/code_gate.h"
#include "vorn/quality/findings_test.h"
#include "vorn/quality/quality.h"

namespace vorn::quality {
namespace {

namespace ts = ostel::typesystem;
using holvet::emitter::backend::OperandFamily;
using holvet::testing::TestUnit;
using qi::Operation;
using ts::TypeDescriptor;

using testing::Finding;

// Drives both gate entries over small units and compares the findings, by code alone or with the
// full text. The fixture holds the type registry, the unit under test and the report. A test fills
// the unit from text rows through Reset or one instruction at a time through Emit, then calls
// Generated or Placed. Findings pile up in the report between runs, so a test that gates again
// after a finding has to call Reset or ResetReport first.
std::vector<int> Codes(const std::vector<Finding>& findings) {
  std::vector<int> codes;
  for (const Finding& finding : findings) codes.push_back(finding.code);
  return codes;
}

// The default admission, so that tests about other rules draw no 10067 from the target's
// questions.
bool AdmitEverything(OperandFamily, const TypeDescriptor*) { return true; }

class CodeGateTest : public ::testing::Test {
 public:
  std::unique_ptr<ts::TypeRegistry> registry =
      ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                          ostel::platform::StringEncoding::Utf32);
  std::unique_ptr<TestUnit> code = std::make_unique<TestUnit>();
  std::shared_ptr<ostel::errors::ErrorHandler> errors = ostel::errors::NewErrorHandler();
  // Built over the error handler declared just above, so that member must be initialized first.
  // Whoever replaces one of the two has to replace both, or findings would land in a report that
  // is no longer read.
  std::shared_ptr<ostel::token::TokenHandler> tokens = ostel::token::NewTokenHandler(
      ostel::token::TokenStream{}, errors, ostel::errors::Component::Intermediate, quarvel::intermediate::Failures());
  // Tests may assign their own function here. Neither reset restores the default, but googletest
  // builds a new fixture for each test, so a change does not leak into the next one.
  OperandAdmission admits = AdmitEverything;

  const TypeDescriptor* Type(const char* name) const { return registry->BuiltInDataType(name); }
  // The width is in bits: Wide(128) is named wide128 and is the two-word case of the operand
  // table, Wide(256) the four-word case.
  const TypeDescriptor* Wide(std::int64_t width) const {
    return ts::NewWideIntegerTypeDescriptor(registry->Arena(), "wide" + std::to_string(width), width, true,
                                            ts::DataTypeOrigin::Vorn, registry->Abi());
  }
  const TypeDescriptor* Set() const {
    return ts::NewSetTypeDescriptor(registry->Arena(), "Bits", Type("int64"), 0, 63, ts::DataTypeOrigin::Vorn,
                                    registry->Abi());
  }
  const TypeDescriptor* Bitset(std::int64_t width) const {
    return ts::NewBitsetTypeDescriptor(registry->Arena(), "Bits" + std::to_string(width), width,
                                       ts::DataTypeOrigin::Vorn, registry->Abi());
  }
  const TypeDescriptor* Pointer(const TypeDescriptor* to) const {
    return ts::NewPointerTypeDescriptor(registry->Arena(), to, ts::DataTypeOrigin::Vorn, registry->Abi());
  }

  qi::Arena& Memory() { return code->unit->Memory(); }
  // The counter is raised before use, so the first name after a Reset is t1, the name the
  // placement tests rely on. With several Temp calls in one argument list, C++ leaves open which
  // of them gets the lower number.
  const qi::Address* Temp(const TypeDescriptor* type) {
    return qi::NewTemporaryAddress(Memory(), "t" + std::to_string(++temporaries), type);
  }
  const qi::Address* Literal(const TypeDescriptor* type, qi::Value value) {
    return qi::NewLiteralAddress(Memory(), type, std::move(value));
  }
  // Appends a typed instruction with the labels.
  qi::Instruction* Emit(Operation op, const qi::Address* result, const qi::Address* arg1, const qi::Address* arg2,
                        std::vector<std::string> labels = {}) {
    // Emit takes the result first, but NewInstruction wants it after the two operands. The last
    // argument is ten times the count before the append: 0 for the first instruction, 10 for the
    // second.
    auto* instruction = qi::NewInstruction(Memory(), op, arg1, arg2, result, code->unit->InstructionCount() * 10);
    instruction->InternalLabels = std::move(labels);
    code->unit->AppendExistingInstruction(instruction);
    return instruction;
  }

  // A fresh unit of the rows and a fresh report.
  void Reset(const std::vector<std::string>& rows = {}) {
    errors = ostel::errors::NewErrorHandler();
    tokens = ostel::token::NewTokenHandler(ostel::token::TokenStream{}, errors, ostel::errors::Component::Intermediate,
                                           quarvel::intermediate::Failures());
    // Memory() reaches its arena through this unit, so addresses made before a Reset must not be
    // used after it. The registry is kept, and type descriptors remain usable.
    code = std::make_unique<TestUnit>(rows);
    // Restarts the names at t1, matching the fresh unit.
    temporaries = 0;
  }
  // A fresh report over the same unit.
  void ResetReport() {
    // Leaves the unit and the temporary counter alone, so the same instructions can be gated
    // again, or after a symbol has been added, without the earlier findings mixed in.
    errors = ostel::errors::NewErrorHandler();
    tokens = ostel::token::NewTokenHandler(ostel::token::TokenStream{}, errors, ostel::errors::Component::Intermediate,
                                           quarvel::intermediate::Failures());
  }

  std::vector<Finding> Findings() const { return testing::FindingsOf(*errors); }
  // Returns what the report holds after the run, which includes findings of earlier runs since the
  // last reset.
  std::vector<Finding> Generated() {
    ValidateGeneratedIntermediateCodeQualityGate(code->unit.get(), tokens.get(), admits);
    return Findings();
  }
  std::vector<Finding> Placed(const holvet::placement::Result& placement) {
    ValidatePlacedIntermediateCodeQualityGate(code->unit.get(), &placement, tokens.get(), admits);
    return Findings();
  }

  int temporaries = 0;
};

// Makes distinct names, l0 and l1 for a count of 2. The label contract looks at how many there
// are, not at what they are called.
std::vector<std::string> Labels(std::size_t count) {
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < count; ++i) labels.push_back("l" + std::to_string(i));
  return labels;
}

TEST_F(CodeGateTest, InternalLabelsAgainstWhatTheLoweringBranchesThrough) {
  struct row {
    Operation op;
    const char* a;
    const char* r;
    std::size_t labels;
    bool finding;
  };
  // The two int64 equalities, with 0 and with 5 labels, show that an operation without an expected
  // count accepts either number. The and over booleans shows the same for a bitwise operation
  // outside the integral case.
  const std::vector<row> rows = {
      {Operation::Add, "int64", "int64", 3, false},     {Operation::Add, "int64", "int64", 2, true},
      {Operation::Negate, "int64", "int64", 1, false},  {Operation::Negate, "int64", "int64", 0, true},
      {Operation::Equal, "int64", "bool", 0, false},    {Operation::Equal, "int64", "bool", 5, false},
      {Operation::Equal, "string", "bool", 2, false},   {Operation::Equal, "string", "bool", 1, true},
      {Operation::ShiftLeft, "int64", "int64", 3, false}, {Operation::ShiftLeft, "int64", "int64", 0, true},
      {Operation::And, "bool", "bool", 0, false},       {Operation::Cast, "int64", "int32", 4, false},
      {Operation::Cast, "int64", "int32", 0, true},
  };
  for (const row& r : rows) {
    Reset();
    const TypeDescriptor* a = Type(r.a);
    const bool unary = r.op == Operation::Cast || r.op == Operation::Negate;
    // A cast or a negation has one operand, so the second position gets the empty address; a
    // temporary there would put an operand where the operation takes none.
    const qi::Address* second = unary ? qi::EmptyAddress() : Temp(a);
    Emit(r.op, Temp(Type(r.r)), Temp(a), second, Labels(r.labels));
    const auto findings = Generated();
    EXPECT_EQ(findings.size(), r.finding ? 1u : 0u) << qi::String(r.op) << " " << r.a << " " << r.labels;
    // EXPECT_EQ does not stop the test, so the emptiness check keeps front() from being called on
    // an empty list after a failed size comparison.
    if (r.finding && !findings.empty()) EXPECT_EQ(findings.front().code, 10065);
  }
  // The table compares codes, so this run pins the full text once: 2 labels carried, position 0, 3
  // expected.
  Reset();
  Emit(Operation::Add, Temp(Type("int64")), Temp(Type("int64")), Temp(Type("int64")), Labels(2));
  EXPECT_EQ(Generated(), (std::vector<Finding>{{10065, "operation add carries 2 internal labels at position 0, but "
                                                       "its lowering expects 3: every label the lowering branches "
                                                       "through must be minted by the frontend"}}));
}

TEST_F(CodeGateTest, OperandTypesAgainstTheOperationsContract) {
  struct row {
    const char* name;
    std::function<void(CodeGateTest&)> emit;
    const char* breach;  // none: no breach
  };
  // Takes functions of the fixture instead of finished descriptors, because the rows are built
  // before the loop and each row's addresses must be made after its Reset, in the new unit's
  // arena.
  auto three = [](Operation op, std::function<const TypeDescriptor*(CodeGateTest&)> a,
                  std::function<const TypeDescriptor*(CodeGateTest&)> b,
                  std::function<const TypeDescriptor*(CodeGateTest&)> r, std::size_t labels) {
    // Captures by copy, since the returned function outlives this call. An empty b, passed as
    // nullptr for the unary operations, turns into the empty address.
    return [=](CodeGateTest& t) { t.Emit(op, t.Temp(r(t)), t.Temp(a(t)), b ? t.Temp(b(t)) : qi::EmptyAddress(), Labels(labels)); };
  };
  auto named = [](const char* name) { return [name](CodeGateTest& t) { return t.Type(name); }; };
  auto wide = [](std::int64_t width) { return [width](CodeGateTest& t) { return t.Wide(width); }; };
  auto set = [](CodeGateTest& t) { return t.Set(); };
  // Each row carries the label count its operation expects, or none where the count is unjudged,
  // so that a breach shows up as 10066 with no 10065 beside it.
  const std::vector<row> rows = {
      {"add over three wide integers", three(Operation::Add, wide(128), wide(128), wide(128), 3), nullptr},
      {"divide over wide integers", three(Operation::Divide, wide(128), wide(128), wide(128), 3),
       "a wide-integer divide or modulo takes the runtime kernel at every width"},
      {"multiply over two words", three(Operation::Multiply, wide(128), wide(128), wide(128), 3), nullptr},
      {"multiply over four words", three(Operation::Multiply, wide(256), wide(256), wide(256), 3),
       "a wide-integer multiply lowers inline over two words only; a wider one takes the runtime kernel"},
      {"odd answering an integer", three(Operation::Odd, named("int64"), nullptr, named("int64"), 0),
       "odd takes an integral operand and answers a logical result"},
      {"less over strings", three(Operation::Less, named("string"), named("string"), named("bool"), 2),
       "a bit sequence or a string compares by equality only"},
      {"equal over strings", three(Operation::Equal, named("string"), named("string"), named("bool"), 2), nullptr},
      {"a bit range set with a fractional upper bound", three(Operation::BitSetRange, set, named("int64"), named("float64"), 2),
       "a bit range set takes a set or bit-set sequence and two ordinal bounds"},
      {"a shift of booleans", three(Operation::ShiftLeft, named("bool"), named("bool"), named("bool"), 0),
       "a bitwise operation takes three integral operands of one type, three logical operands under and, or and "
       "xor, or sets, bit sets and wide integers word-wise"},
      {"xor of booleans", three(Operation::Xor, named("bool"), named("bool"), named("bool"), 0), nullptr},
      {"and of three wide integers", three(Operation::And, wide(128), wide(128), wide(128), 0), nullptr},
      {"not widening an integer", three(Operation::Not, named("int8"), nullptr, named("int16"), 0), nullptr},
      {"a cast of a pointer to uint64",
       [](CodeGateTest& t) {
         t.Emit(Operation::Cast, t.Temp(t.Type("uint64")), t.Temp(t.Pointer(t.Type("int64"))), qi::EmptyAddress(),
                Labels(4));
       },
       nullptr},
      {"a bit window read at a 32-bit position",
       [](CodeGateTest& t) {
         // The value 3 would fit either width; the breach comes from the literal's int32 type,
         // where the contract wants a signed 64-bit one.
         t.Emit(Operation::BitLoadRange, t.Temp(t.Bitset(8)), t.Temp(t.Set()), t.Literal(t.Type("int32"), std::int64_t{3}));
       },
       "a bit window's first position rides the instruction as a signed 64-bit literal"},
      {"a literal copy of a label into a pointer",
       [](CodeGateTest& t) {
         const TypeDescriptor* pointer = t.Pointer(t.Type("int64"));
         t.Emit(Operation::CopyLiteral, t.Temp(pointer), t.Literal(pointer, "L1"), t.Literal(t.Type("string"), "r1"));
       },
       nullptr},
  };
  for (const row& r : rows) {
    Reset();
    r.emit(*this);
    // Asks the static check directly for the wording of the breach. The full run after it then
    // shows that the gate reports this breach and that no other rule objects to the row.
    const auto breach = intermediateCodeQualityGate::operandTypeContractBreach(*code->At(0));
    EXPECT_EQ(breach.value_or(""), r.breach ? r.breach : "") << r.name;
    EXPECT_EQ(Codes(Generated()), r.breach ? std::vector<int>{10066} : std::vector<int>{}) << r.name;
  }
}

TEST_F(CodeGateTest, ABreachIsReportedWithItsTypesAndAsksNothing) {
  int asked = 0;
  // Counts each question and refuses it. Had the gate asked anything, a 10067 could have joined
  // the expected finding, and the count below would not be zero.
  admits = [&asked](OperandFamily, const TypeDescriptor*) { return ++asked, false; };
  // The result comes first in Emit, so the int32 is arg1. The three labels satisfy the add's label
  // count and leave the type mismatch as the one breach.
  Emit(Operation::Add, Temp(Type("int64")), Temp(Type("int32")), Temp(Type("int64")), Labels(3));
  EXPECT_EQ(Generated(), (std::vector<Finding>{{10066, "operation add at position 0 breaks its operand type contract - "
                                                       "the operands and the result of an arithmetic operation share "
                                                       "one type - with arg1 'int32', arg2 'int64', result 'int64'"}}));
  EXPECT_EQ(asked, 0);
}

TEST_F(CodeGateTest, ARefusingTargetDrawsOneFindingPerQuestion) {
  // Refuses storage values and admits the other families, so the temporaries on the far side of
  // the load and the store draw nothing.
  admits = [](OperandFamily family, const TypeDescriptor*) { return family != OperandFamily::StorageValue; };
  const qi::Address* variable = qi::NewVariableAddress(Memory(), "v", Type("int64"), 0, qi::MemoryModifier::Value);
  // Gives the variable its symbol; without one the walk would add 10025 for it.
  code->unit->Insert("v", qi::NewSymbol("v", qi::EntryKind::Variable, Type("int64")));
  // The same variable address is arg1 of the load and the result of the store, which makes one
  // refused question for each instruction and so two findings.
  Emit(Operation::LoadVariable, Temp(Type("int64")), variable, qi::EmptyAddress());
  Emit(Operation::StoreVariable, variable, Temp(Type("int64")), qi::EmptyAddress());
  EXPECT_EQ(Codes(Generated()), (std::vector<int>{10067, 10067}));
  EXPECT_EQ(Findings().front().text,
            "operation loadVariable at position 0 carries at arg1 a storage value of type 'int64' the target "
            "backend's lowering has no form for: the backend states its admitted operand kinds once and the "
            "lowering's refusing arm mirrors them");
}

TEST_F(CodeGateTest, ControlFlowLabelsAndJumps) {
  struct row {
    const char* name;
    std::vector<std::string> rows;
    std::vector<int> codes;
  };
  // Trimmed does not strip underscores, so the first row can pass only with its underscores read
  // as blanks. In the second, 10059 rejects the whole list and the jump to a then misses its label
  // with 10062. The jump to "a,b" draws 10061 alone although b is undefined, since several targets
  // are not looked up.
  const std::vector<row> rows = {
      {"a label string lists two names with blanks", {"branchTarget @_a_,_b_", "jump @a", "jump @b"}, {}},
      {"an empty component defines nothing", {"branchTarget @a,,b", "jump @a"}, {10059, 10062}},
      {"a label defined twice", {"branchTarget @x", "branchTarget @x", "jump @x"}, {10060}},
      {"a jump to a label defined later", {"jump @later", "branchTarget @later"}, {}},
      {"a jump to a missing label", {"jump @nowhere"}, {10062}},
      {"a jump naming two labels", {"branchTarget @a", "jump @a,b"}, {10061}},
      // The addresses contract refuses the shape too.
      {"a jump whose target is a temporary", {"jump t1"}, {10001, 10056}},
  };
  for (const row& r : rows) {
    Reset(r.rows);
    EXPECT_EQ(Codes(Generated()), r.codes) << r.name;
  }
}

TEST_F(CodeGateTest, AConditionalJumpNeedsAnInstructionAfterIt) {
  // Defines top, so the jump finds its label and the missing fallthrough is the one thing left to
  // report.
  Reset({"branchTarget @top"});
  Emit(Operation::JumpEqual, Literal(Type("string"), "top"), Temp(Type("bool")), qi::EmptyAddress());
  EXPECT_EQ(Generated(), (std::vector<Finding>{{10063, "conditional jump operation jumpEqual has no fallthrough "
                                                       "instruction"}}));
}

TEST_F(CodeGateTest, AMissingEntryAndAnUnknownOperation) {
  // Two instructions are needed: the first is released to leave a null slot, and the second shows
  // that the walk carries on past it without further findings.
  Reset({"copyLiteral t1 #1 @r1"});
  Emit(Operation::CopyLiteral, Temp(Type("int64")), Literal(Type("int64"), std::int64_t{2}), Literal(Type("string"), "r1"));
  code->unit->ReleaseInstructions(1);
  // Stops the test if the release did not leave a null entry, because the expected 10020 depends
  // on that slot.
  ASSERT_EQ(code->unit->Instructions().front(), nullptr);
  EXPECT_EQ(Codes(Generated()), (std::vector<int>{10020}));

  Reset();
  // The cast forces a number outside the operation table into the enumeration, which no row of
  // text could name.
  Emit(static_cast<Operation>(75), Temp(Type("int64")), qi::EmptyAddress(), qi::EmptyAddress());
  // The other rules still run: no shape of the table admits the operands.
  EXPECT_EQ(Codes(Generated()), (std::vector<int>{10021, 10001}));
  EXPECT_EQ(Findings().front().text, "intermediate instruction has unknown operation: 75");
}

// A placement of function f that places the temporaries and variables given.
std::unique_ptr<holvet::placement::Result> Placement(const std::vector<std::string>& temporaries,
                                                     const std::vector<std::string>& variables) {
  auto result = std::make_unique<holvet::placement::Result>();
  auto function = std::make_unique<holvet::placement::FunctionPlacement>();
  function->functionID = "f";
  // The temporaries all share one register and the variables one stack slot. That is enough here,
  // since these tests turn on whether a name has a location.
  for (const std::string& name : temporaries) function->temporaryLocation[name].Register = holvet::placement::RegisterSlot{"rax"};
  for (const std::string& name : variables) function->variableLocation[name].Stack = holvet::placement::StackSlot{-8, "rbp"};
  // Taken before the move below, which leaves the unique pointer null, while RecordOwner still
  // needs the function. The object itself stays at the same address.
  auto* placed = function.get();
  result->AddFunction(std::move(function));
  result->RecordOwner(*placed);
  return result;
}

TEST_F(CodeGateTest, TemporariesAreHeldToTheirStorageOnlyOncePlaced) {
  Emit(Operation::CopyLiteral, Temp(Type("int64")), Literal(Type("int64"), std::int64_t{2}), Literal(Type("string"), "r1"));
  // The three runs share one report without a reset. That works because the first two must leave
  // it empty, so the 10048 can come from the last run alone.
  EXPECT_EQ(Generated(), std::vector<Finding>{});
  // The placement is a temporary object that lives until the end of the full expression, which
  // covers the whole gate run.
  EXPECT_EQ(Placed(*Placement({"t1"}, {})), std::vector<Finding>{});
  EXPECT_EQ(Placed(*Placement({}, {})),
            (std::vector<Finding>{{10048, "intermediate code temporary symbol has undefined location: t1"}}));
}

TEST_F(CodeGateTest, VariablesAgainstTheirSymbolsAndStorage) {
  // Without a symbol: at the instruction and among the symbols.
  Emit(Operation::StoreVariable, qi::NewVariableAddress(Memory(), "v", Type("int64"), 0, qi::MemoryModifier::Value),
       Temp(Type("int64")), qi::EmptyAddress());
  EXPECT_EQ(Codes(Generated()), (std::vector<int>{10025, 10039}));

  // Naming a parameter's symbol.
  ResetReport();
  // The instruction still names v as a variable, so a parameter symbol under that name satisfies
  // the lookup but has the wrong kind, and 10026 replaces the earlier pair.
  auto parameter = qi::NewSymbol("v", qi::EntryKind::Parameter, Type("int64"));
  parameter->Content()->AbstractSyntax = qi::NewEmptyAbstractSyntax();
  code->unit->Insert("v", parameter);
  EXPECT_EQ(Codes(Generated()), (std::vector<int>{10026}));

  // A variable symbol the placement gives no storage.
  ResetReport();
  auto variable = qi::NewSymbol("v", qi::EntryKind::Variable, Type("int64"));
  variable->Content()->AbstractSyntax = qi::NewEmptyAbstractSyntax();
  code->unit->Insert("v", variable);
  // The stored value is the temporary t1, so both placements must locate it. Otherwise a 10048
  // would appear next to the finding about v.
  EXPECT_EQ(Placed(*Placement({"t1"}, {"v"})), std::vector<Finding>{});
  EXPECT_EQ(Placed(*Placement({"t1"}, {})),
            (std::vector<Finding>{{10046, "intermediate code variable symbol has undefined location: v"}}));
}

TEST_F(CodeGateTest, ThePlacedGateNeedsItsPlacement) {
  // Stays zero if nothing is thrown, so a gate that ran without its placement fails the comparison
  // below instead of passing unnoticed.
  int raised = 0;
  try {
    ValidatePlacedIntermediateCodeQualityGate(code->unit.get(), nullptr, tokens.get(), admits);
  } catch (const ostel::support::Panic& panic) {
    raised = ostel::support::As<ostel::errors::ComponentError>(panic.Diagnostic())->Code();
  }
  EXPECT_EQ(raised, 10019);
  // The fatal failure travels in the panic and is not appended to the report, which must therefore
  // still be empty.
  EXPECT_EQ(Findings(), std::vector<Finding>{});
}

TEST_F(CodeGateTest, OneUnitGatedTwiceAndLeftAsItWas) {
  // The rows combine a duplicate label, a jump to an undefined one and an add, and the store added
  // next names a variable without a symbol. The two runs thus have findings from several passes to
  // agree on.
  Reset({"branchTarget @x", "branchTarget @x", "jump @y", "add t1 t2 t3"});
  Emit(Operation::StoreVariable, qi::NewVariableAddress(Memory(), "v", Type("int64"), 0, qi::MemoryModifier::Value),
       Temp(Type("int32")), qi::EmptyAddress());
  // Writes the whole unit out as JSON, so comparing the text before and after both runs reveals a
  // change the gate made to anything that is exported. A null return from Export means success.
  auto exported = [this] {
    std::ostringstream out;
    EXPECT_EQ(code->unit->Export(ostel::exporting::kJsonFormat, out), nullptr);
    return out.str();
  };
  const std::string before = exported();
  const auto first = Generated();
  EXPECT_GE(first.size(), 4u);
  // Without a fresh report the second run would return the first run's findings together with its
  // own, and the comparison would fail.
  ResetReport();
  EXPECT_EQ(Generated(), first);
  EXPECT_EQ(exported(), before);
}

TEST(CodeGateTable, EveryRaisedCodeHasARow) {
  const FailureMap& failures = CodeFailures();
  // Walks the range in both directions: 10001 and 10019 to 10069 must have a row, 52 codes in
  // total, while 10002 to 10018 must have none. A new code above 10069 needs a higher bound to be
  // covered.
  for (int code = 10001; code <= 10069; ++code) {
    EXPECT_EQ(failures.contains(code), code == 10001 || code >= 10019) << code;
  }
}

}  // namespace
}  // namespace vorn::quality
