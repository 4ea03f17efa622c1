/*
 * Exercises the backend vocabulary through its public functions alone: operand factories, name and
 * label formatting, operand admission, source-reference packing and range-check plans. Failing
 * calls go through one helper that turns a panic into a number, so a test can compare codes and
 * texts in plain expectations. The type-dependent tests each build a registry of their own and
 * take their descriptors from it. Nothing is shared between tests except the register operands,
 * which live as long as the process.
 */
#include "holvet/emitter/backend/backend.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend {
namespace {

namespace ts = ostel::typesystem;

// Returns 0 when the call finishes, the code when it panics with a component error, and -1 when
// the panic carries another diagnostic. Exceptions of other types pass through to the test
// framework. The message is written only for a component error, so a string reused over several
// calls keeps its earlier text otherwise; check the code first.
int FailureOf(const std::function<void()>& call, std::string* message = nullptr) {
  try {
    call();
  } catch (const ostel::support::Panic& panic) {
    auto diagnostic = ostel::support::As<ostel::errors::ComponentError>(panic.Diagnostic());
    if (message && diagnostic) *message = diagnostic->Message();
    return diagnostic ? diagnostic->Code() : -1;
  }
  return 0;
}

TEST(RegisterOperands, OneOperandPerName) {
  EXPECT_EQ(NewRegisterOperand("rbx").get(), NewRegisterOperand("rbx").get());
  EXPECT_NE(NewRegisterOperand("rbx").get(), NewRegisterOperand("rcx").get());
  EXPECT_EQ(NewRegisterOperand("x0")->Kind, OperandKind::Register);

  // Sixteen threads race on first calls for the same fifty names.
  constexpr int kThreads = 16;
  constexpr int kNames = 50;
  // Sized in full before the threads start, so no vector grows while they write. Each thread
  // writes only its own row, which is why no lock is needed.
  std::vector<std::vector<const Operand*>> seen(kThreads, std::vector<const Operand*>(kNames));
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t, &seen] {
      for (int i = 0; i < kNames; ++i) {
        // Each thread starts at its own number and wraps around: thread 0 visits 0 to 49, thread
        // 15 visits 15 to 49 and then 0 to 14. Results are stored under the name's number rather
        // than the visiting order, so a column compares one name across threads.
        const int n = (i + t) % kNames;
        // The raw pointer remains usable after the temporary shared pointer is gone because
        // register operands are kept for the life of the process.
        seen[t][n] = NewRegisterOperand("race" + std::to_string(n)).get();
      }
    });
  }
  // Joining before the comparison makes all the writes visible here and ends the threads' use of
  // the captured vector.
  for (auto& w : workers) w.join();
  std::set<const Operand*> distinct;
  for (int n = 0; n < kNames; ++n) {
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][n], seen[0][n]);
    distinct.insert(seen[0][n]);
  }
  // Agreement within each name would also hold if all names shared one operand; the count of
  // distinct pointers rules that out.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kNames));
}

TEST(MemoryOperands, Extras) {
  // One extra of each accepted kind: the integer becomes the offset, the text the symbol, and the
  // null pointer counts as absent and changes neither.
  auto a = NewMemoryOperand("rbp", OperandSize::Qword, -8, "sym", nullptr);
  EXPECT_EQ(a->Kind, OperandKind::Memory);
  EXPECT_EQ(a->Register.String(), "rbp");
  EXPECT_EQ(a->Memory.Offset, -8);
  EXPECT_EQ(a->Memory.Symbol, "sym");
  EXPECT_EQ(a->Memory.Size, OperandSize::Qword);
  // A word-sized extra keeps its low 32 bits; a later one overwrites an earlier one.
  EXPECT_EQ(NewMemoryOperand("rbp", OperandSize::Qword, (std::int64_t{1} << 32) + 16)->Memory.Offset, 16);
  // The two integer widths write the same offset, so -16 replaces 4 although the types differ.
  EXPECT_EQ(NewMemoryOperand("sp", OperandSize::Dword, std::int32_t{4}, std::int64_t{-16})->Memory.Offset, -16);

  std::string message;
  EXPECT_EQ(FailureOf([] { NewMemoryOperand("rbp", OperandSize::Qword, 1.5); }, &message), 23001);
  EXPECT_EQ(message, "illegal displacement in backend memory operand: float64");
  // The value 8 would fit an offset; it is the type of the extra that is refused, as with the
  // 16-bit integer below.
  EXPECT_EQ(FailureOf([] { NewMemoryOperand("rbp", OperandSize::Qword, std::uint64_t{8}); }, &message), 23001);
  EXPECT_EQ(message, "illegal displacement in backend memory operand: uint64");
  EXPECT_EQ(FailureOf([] { NewMemoryOperand("rbp", OperandSize::Qword, std::int16_t{8}); }, &message), 23001);
  EXPECT_EQ(message, "illegal displacement in backend memory operand: int16");
}

TEST(OtherOperands, ImmediatesAndLabels) {
  auto i = NewImmediateOperand(elf::Value(std::int32_t{7}));
  EXPECT_EQ(i->Kind, OperandKind::Immediate);
  EXPECT_EQ(i->Immediate, elf::Value(std::int32_t{7}));
  auto l = NewRelocatedLabelOperand("msg", elf::Relocation::PageLo);
  EXPECT_EQ(l->Kind, OperandKind::Label);
  EXPECT_EQ(l->Label, "msg");
  EXPECT_EQ(l->Relocation, elf::Relocation::PageLo);
  EXPECT_EQ(NewLabelOperand("l1.1")->Relocation, elf::Relocation::None);
  EXPECT_EQ(RegisterFromString("XMM8").String(), "xmm8");
}

TEST(OtherOperands, ExportUnderTheirKeys) {
  const auto plain = NewMemoryOperand("rbp", OperandSize::Qword, -16)->ExportJson();
  EXPECT_EQ(plain["kind"], 2);
  EXPECT_EQ(plain["register"], "rbp");
  // Comparing the dumped text fixes the order of the keys as well as their values, and shows that
  // an empty symbol is still written.
  EXPECT_EQ(plain["memory_detail"].dump(), R"({"size":64,"symbol":"","offset":-16})");
  EXPECT_FALSE(plain.contains("relocation"));
  EXPECT_EQ(NewRelocatedLabelOperand("msg", elf::Relocation::PageHi)->ExportJson()["relocation"], 1);
}

TEST(Names, SizesReasonsFamilies) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {String(OperandSize::Byte), "byte"},
      {String(OperandSize{128}), "oword"},
      {String(OperandSize{256}), "ymmword"},
      {String(OperandSize{40}), "40-bit"},
      {String(OperandSize{24}), "24-bit"},
      {String(FailureReason{23}), "tape_misuse"},
      {String(FailureReason{24}), "tensor_extent_mismatch"},
      {HandlerLabel(FailureReason{24}), "rt_runtime_failure_map_reason_tensor_extent_mismatch"},
      {String(FailureReason{25}), "unknown"},
      {String(FailureReason{-1}), "unknown"},
      {HandlerLabel(FailureReason{12}), "rt_runtime_failure_map_reason_index_out_of_range"},
      {HandlerLabel(FailureReason::DivisionByZero), "rt_runtime_failure_map_reason_division_by_zero"},
      {String(OperandFamily{6}), "element index"},
      {String(OperandFamily{0}), "arithmetic operand"},
      {String(OperandFamily{7}), "unknown operand family"},
      {RuntimeFailureSourceContextFileLabel(3), "rt_runtime_failure_files.3"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // The range begins one below the table and ends at its last reason, so an unlisted value is
  // covered too.
  for (int r = -1; r <= 24; ++r) EXPECT_EQ(CarriesMessage(FailureReason{r}), r == 14 || r == 15) << r;
}

TEST(OperandAdmission, OneTableOfFamiliesAndTypes) {
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                      ostel::platform::StringEncoding::Utf8);
  auto type = [&](const char* name) { return registry->BuiltInDataType(name); };
  const TypeDescriptor* string = std::get<0>(registry->StringStructureType());
  std::vector<ts::StructureField*> fields{ts::NewStructureField(registry->Arena(), "f", type("int32"))};
  const TypeDescriptor* record =
      ts::NewStructureTypeDescriptor(registry->Arena(), "R", fields, false, ts::DataTypeOrigin::Vorn, registry->Abi());
  const TypeDescriptor* pointer =
      ts::NewPointerTypeDescriptor(registry->Arena(), type("int8"), ts::DataTypeOrigin::Vorn, registry->Abi());
  using F = OperandFamily;
  // One row of the table: whether an operand of the type is accepted in the family's role. The
  // rows pair types that are accepted in one role and refused in another, such as bool as an index
  // but not in arithmetic, and end with an unlisted family and a null type.
  struct admission {
    F family;
    const TypeDescriptor* type;
    bool admitted;
  };
  for (const admission& k : {admission{F::Arithmetic, type("uint8"), true}, admission{F::Arithmetic, type("float32"), true},
                             admission{F::Arithmetic, type("bool"), false}, admission{F::Arithmetic, type("unicode"), false},
                             admission{F::Negation, type("uint32"), false}, admission{F::Negation, type("int16"), true},
                             admission{F::IntegralUnary, type("uint16"), true},
                             admission{F::IntegralUnary, type("float64"), false},
                             admission{F::Comparison, type("unicode"), true}, admission{F::Literal, string, false},
                             admission{F::ElementIndex, type("bool"), true}, admission{F::ElementIndex, type("int16"), true},
                             admission{F::ElementIndex, type("float64"), false},
                             admission{F::ElementIndex, type("unicode"), false},
                             admission{F::StorageValue, record, true}, admission{F::StorageValue, string, true},
                             admission{F::StorageValue, pointer, true}, admission{F{7}, type("int64"), false},
                             admission{F::Arithmetic, nullptr, false}}) {
    // The type is printed through a null check because the last row has none.
    EXPECT_EQ(AdmitsOperand(k.family, k.type), k.admitted)
        << String(k.family) << " " << (k.type ? k.type->String() : "none");
  }
}

TEST(Labels, GuardStubsAndSourceReferences) {
  EXPECT_TRUE(IsGuardStubLabel("guard.cold.7"));
  // The bare prefix has 11 characters and passes the longer-than-10 test; without its final dot it
  // has exactly 10 and fails.
  EXPECT_TRUE(IsGuardStubLabel("guard.cold."));
  EXPECT_FALSE(IsGuardStubLabel("guard.cold"));
  EXPECT_FALSE(IsGuardStubLabel("l1.1"));
  EXPECT_EQ(GuardColdLabel(0), "guard.cold.0");
  EXPECT_EQ(GuardColdLabel(37500), "guard.cold.37500");
  // The largest sequence number shows that the formatting is unsigned and complete at 20 digits.
  EXPECT_EQ(GuardColdLabel(UINT64_MAX), "guard.cold.18446744073709551615");
  EXPECT_EQ(PackSourceReference(1, 5), 4294967301);
  // Token -1 becomes 4294967295 in the lower half and leaves file 2 in the upper half intact,
  // giving 12884901887. Sign extension would have overwritten the file identifier.
  EXPECT_EQ(PackSourceReference(2, -1), (std::int64_t{2} << 32) + (std::int64_t{1} << 32) - 1);
}

TEST(FailurePositions, ExactlyTheTable) {
  int count = 0;
  for (std::int32_t id = 0; id < ostel::platform::RuntimeFunctionCount; ++id) {
    count += RuntimeFunctionCarriesFailurePosition(static_cast<ostel::platform::RuntimeFunction>(id));
  }
  // The total catches a function added to or dropped from the set, but not one exchanged for
  // another; the lookups by label below pin individual members.
  EXPECT_EQ(count, 44);
  auto byLabel = [](std::string_view label) {
    for (std::int32_t id = 0; id < ostel::platform::RuntimeFunctionCount; ++id) {
      auto f = static_cast<ostel::platform::RuntimeFunction>(id);
      if (ostel::platform::GetRuntimeLabel(f) == label) return RuntimeFunctionCarriesFailurePosition(f);
    }
    // Recorded as a failure of its own, since the false returned next would otherwise satisfy an
    // expectation of false for a label that does not exist.
    ADD_FAILURE() << "no runtime function " << label;
    return false;
  };
  EXPECT_TRUE(byLabel("__vorn_string_copy"));
  EXPECT_TRUE(byLabel("rt.defer_push_marker"));
  EXPECT_FALSE(byLabel("__vorn_string_order"));
  EXPECT_FALSE(RuntimeFunctionCarriesFailurePosition(static_cast<ostel::platform::RuntimeFunction>(-1)));
}

TEST(OrdinalChecks, Plans) {
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                      ostel::platform::StringEncoding::Utf8);
  const auto* i32 = registry->BuiltInDataType("int32");
  const auto* range =
      ts::NewSubrangeTypeDescriptor(registry->Arena(), "R", i32, 1, 10, ts::DataTypeOrigin::Vorn, registry->Abi());
  // 1114111 is 0x10FFFF, the highest Unicode code point; of the plans here only this one sets the
  // character flag.
  EXPECT_EQ(OrdinalDomainCheckPlanForCastTarget(registry->BuiltInDataType("unicode")),
            (OrdinalDomainCheckPlan{0, 1114111, true, true}));
  EXPECT_EQ(OrdinalDomainCheckPlanForCastTarget(range), (OrdinalDomainCheckPlan{1, 10, false, true}));
  EXPECT_EQ(OrdinalDomainCheckPlanForCastTarget(registry->BuiltInDataType("bool")),
            (OrdinalDomainCheckPlan{0, 1, false, true}));
  // A plain int32 target gets the default plan, whose check flag is false, so its zero bounds mean
  // nothing.
  EXPECT_EQ(OrdinalDomainCheckPlanForCastTarget(i32), OrdinalDomainCheckPlan{});
}

}  // namespace
}  // namespace holvet::emitter::backend
