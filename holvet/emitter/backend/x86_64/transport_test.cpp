// The transport: aggregate copies of every size and overlap, scalar moves between types, and the
// register checks.
#include <sstream>

#include "holvet/emitter/backend/x86_64/test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

// Copy emits one aggregate copy behind a marker instruction, and Body cuts the unit's text down to
// what follows that marker. The shape tests can therefore compare the transport's own instructions
// exactly, without the directives around them.
class TransportTest : public SelectorTest {
 protected:
  // Initialized after the SelectorTest base, so the registry has to be in place once that
  // constructor is done. GoogleTest builds a new fixture per test, so no transport state carries
  // over between tests.
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());

  // Destination base and offset come before the source's, as in AggregateCopy. The size is passed
  // on unchecked, which lets the refusal test hand in -1.
  std::string Copy(const std::string& dst, std::int64_t dstOffset, const std::string& src, std::int64_t srcOffset,
                   std::int64_t size) {
    return testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      // The marker Body searches for; it also gives the unit an instruction when the copy emits
      // none, as for size 0.
      testing::Raw(c, "nop", {}, {"start"});
      transport->AggregateCopy(c, dst, dstOffset, src, srcOffset, size, {}, std::nullopt, 1);
    });
  }
  // Lines count only after one that is exactly "nop", and collecting stops at the first blank line
  // or line starting with a dot. Text without the marker gives an empty vector.
  static std::vector<std::string> Body(const std::string& text) {
    std::vector<std::string> body;
    bool in = false;
    for (const std::string& line : Lines(text)) {
      if (line == "nop") {
        in = true;
        continue;
      }
      if (in && (line.empty() || line[0] == '.')) break;
      if (in) body.push_back(line);
    }
    return body;
  }
};

TEST_F(TransportTest, AggregateCopyShapes) {
  EXPECT_TRUE(Body(Copy("rbp", -16, "rbp", -32, 0)).empty());
  // Source and destination are the same place, so even 24 bytes need no instruction.
  EXPECT_TRUE(Body(Copy("rbp", -32, "rbp", -32, 24)).empty());
  // The bytes are gathered highest first, so after six shifts the byte at [rax] sits lowest in r10
  // and can be stored first. Exactly rbp-16 to rbp-10 are written; a qword store would also
  // overwrite rbp-9.
  EXPECT_EQ(Body(Copy("rbp", -16, "rax", 0, 7)), (std::vector<std::string>{"xor r10, r10",
                                                                           "mov r10b, byte ptr [rax+6]",
                                                                           "shl r10, 8",
                                                                           "mov r10b, byte ptr [rax+5]",
                                                                           "shl r10, 8",
                                                                           "mov r10b, byte ptr [rax+4]",
                                                                           "shl r10, 8",
                                                                           "mov r10b, byte ptr [rax+3]",
                                                                           "shl r10, 8",
                                                                           "mov r10b, byte ptr [rax+2]",
                                                                           "shl r10, 8",
                                                                           "mov r10b, byte ptr [rax+1]",
                                                                           "shl r10, 8",
                                                                           "mov r10b, byte ptr [rax]",
                                                                           "mov byte ptr [rbp-16], r10b",
                                                                           "shr r10, 8",
                                                                           "mov byte ptr [rbp-15], r10b",
                                                                           "shr r10, 8",
                                                                           "mov byte ptr [rbp-14], r10b",
                                                                           "shr r10, 8",
                                                                           "mov byte ptr [rbp-13], r10b",
                                                                           "shr r10, 8",
                                                                           "mov byte ptr [rbp-12], r10b",
                                                                           "shr r10, 8",
                                                                           "mov byte ptr [rbp-11], r10b",
                                                                           "shr r10, 8",
                                                                           "mov byte ptr [rbp-10], r10b"}));
  // The source covers rbp-40 to rbp-9 and the destination starts inside it, at rbp-32, so an
  // ascending copy would overwrite bytes not yet read. The copy runs downward from the last bytes,
  // -40 + 31 = -9 and -32 + 31 = -1, and cld then restores the direction flag that other code
  // expects clear.
  EXPECT_EQ(
      Body(Copy("rbp", -32, "rbp", -40, 32)),
      (std::vector<std::string>{"lea rsi, [rbp-9]", "lea rdi, [rbp-1]", "mov rcx, 32", "std", "rep movsb", "cld"}));
  // 24 bytes are three whole qwords, so no byte copy may follow for a remainder.
  std::string q = Copy("rbp", -64, "rax", 0, 24);
  EXPECT_TRUE(HasSequence(q, {"mov rcx, 3", "rep movsq"}));
  EXPECT_EQ(Count(q, "rep movsb"), 0);
  // 65 is not a multiple of 8, and here the whole size goes through the byte form.
  EXPECT_TRUE(HasSequence(Copy("rbp", -96, "rax", 0, 65), {"mov rcx, 65", "cld", "rep movsb"}));
  // At 16 bytes the copy still uses plain moves through r10 and leaves rsi, rdi and rcx alone.
  EXPECT_EQ(Body(Copy("rbp", -32, "rax", 0, 16)),
            (std::vector<std::string>{"mov r10, qword ptr [rax]", "mov qword ptr [rbp-32], r10",
                                      "mov r10, qword ptr [rax+8]", "mov qword ptr [rbp-24], r10"}));
}

// Which base registers are refused depends on the size, because the string form takes over rsi,
// rdi and rcx while the short form does not. An accepted copy shows up as code 0.
TEST_F(TransportTest, AggregateCopyRefusals) {
  // The string form loads rsi with the source address, which would destroy a destination based on
  // rsi. The same bases pass at 16 bytes, where only r10 is used.
  EXPECT_EQ(Catch([&] { Copy("rsi", 0, "rax", 0, 32); }).code, 22055);
  EXPECT_EQ(Catch([&] { Copy("rsi", 0, "rax", 0, 16); }).code, 0);
  // 17 is the first size past the two-qword form, and the refused base is now the source's, which
  // has its own code.
  EXPECT_EQ(Catch([&] { Copy("rax", 0, "rdi", 0, 17); }).code, 22054);
  // An xmm register cannot be the base of an address, so this is refused at a small size too.
  EXPECT_EQ(Catch([&] { Copy("xmm1", 0, "rax", 0, 8); }).code, 22055);
  Raised negative = Catch([&] { Copy("rax", 0, "rbx", 0, -1); });
  EXPECT_EQ(negative.code, 22053);
  EXPECT_EQ(negative.text, "invalid aggregate size for aggregate copy operation: -1");
}

TEST_F(TransportTest, ScalarMovesBetweenTypes) {
  struct Case {
    const char* from;
    const char* to;
    // The one instruction expected, or nullptr where the transport must decline the pair.
    const char* line;
  };
  // Narrow sources extend by their own signedness. For uint32 a plain move to eax is enough, since
  // a 32-bit write clears the upper half of rax. The int64 to uint64 pair changes no width and is
  // reported as not handled.
  for (const Case& k :
       {Case{"int8", "int32", "movsx eax, byte ptr [rbp-16]"}, Case{"uint16", "uint64", "movzx rax, word ptr [rbp-16]"},
        Case{"int32", "int64", "movsxd rax, dword ptr [rbp-16]"},
        Case{"uint32", "uint64", "mov eax, dword ptr [rbp-16]"}, Case{"int64", "uint64", nullptr}}) {
    // Set inside the builder callback, so it is meaningful only once BuildText has returned.
    bool handled = false;
    std::string text = testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      handled = transport->LoadPhysicalScalarToRegisterAsTransport(c, Type(k.from), Type(k.to), "rax", Slot(-16), {},
                                                                   std::nullopt, 1);
    });
    EXPECT_EQ(handled, k.line != nullptr) << k.from << " " << k.to;
    if (k.line) EXPECT_EQ(Count(text, k.line), 1) << text;
  }
  // The width alone would fit rax; the refusal comes from pairing a float64 with a general-purpose
  // register.
  Raised wrong = Catch([&] {
    testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      transport->LoadPhysicalScalarToRegister(c, Type("float64"), "rax", "rbp", -16, {}, std::nullopt, 1);
    });
  });
  EXPECT_EQ(wrong.code, 22011);
  EXPECT_EQ(wrong.text, "unsupported scratch register or operand size selection: rax and qword");
}

// Both scalar copies take the destination first: the load reads the last location given, the
// store writes the first.
TEST_F(TransportTest, ScalarCopiesNameTheDestinationFirst) {
  std::string text = testing::BuildText(*registry, Options(), [&](FakeContext& c) {
    testing::Raw(c, "nop", {}, {"start"});
    // The value travels from rsp+8 to rbp-48 through r10, the scratch register named by the
    // caller.
    transport->CopyPhysicalScalarBetweenMemoryLocations(c, Type("int64"), "r10", "rbp", -48, "rsp", 8, {}, std::nullopt,
                                                         1);
    // The source is an int32 slot and the destination an int64, so the load sign-extends and the
    // store writes all eight bytes.
    transport->CopyPhysicalScalarBetweenMemoryLocationsAsTransport(c, Type("int32"), Type("int64"), "r11", "rsp", 16,
                                                                    Slot(-24), {}, std::nullopt, 2);
  });
  EXPECT_EQ(Body(text), (std::vector<std::string>{"mov r10, qword ptr [rsp+8]", "mov qword ptr [rbp-48], r10",
                                                  "movsxd r11, dword ptr [rbp-24]", "mov qword ptr [rsp+16], r11"}))
      << text;
}

// Every size from 1 to 80 bytes, copied inside one frame at disjoint, forward- and
// backward-overlapping and 8-byte-apart offsets, leaves the bytes memmove would.
TEST_F(TransportTest, CopiesRunLikeMemmove) {
  struct Shape {
    std::int64_t src, dst;
  };
  // With sizes up to 80, {0, 120} never overlaps and ends at byte 199 at most. {10, 13} overlaps
  // from size 4, {40, 35} from size 6 and {60, 68} from size 9.
  const std::vector<Shape> shapes = {{0, 120}, {10, 13}, {40, 35}, {60, 68}};
  // The one list behind the exported names, the assembly functions and the driver's C table, so
  // the three agree. It holds 80 * 4 = 320 cases.
  std::vector<std::tuple<std::string, std::int64_t, Shape>> cases;
  for (std::int64_t size = 1; size <= 80; ++size) {
    for (std::size_t s = 0; s < shapes.size(); ++s) {
      cases.emplace_back("copy_" + std::to_string(size) + "_" + std::to_string(s), size, shapes[s]);
    }
  }
  std::vector<std::string> globals;
  // The C driver calls these functions by name, so their labels have to be global.
  for (const auto& k : cases) globals.push_back(std::get<0>(k));
  testing::Builder build = [&](FakeContext& c) {
    for (const auto& [name, size, shape] : cases) {
      // The frame holds a 256-byte region at rbp - 272; the caller's buffer comes in rdi, is copied
      // into the region, the region is copied onto itself and copied back.
      testing::Raw(c, "push", {Reg("rbp")}, {name});
      testing::Raw(c, "mov", {Reg("rbp"), Reg("rsp")});
      // The region takes rbp-272 to rbp-17 and the saved buffer pointer sits above it at rbp-16,
      // so 288 bytes cover both and keep rsp 16-byte aligned.
      testing::Raw(c, "sub", {Reg("rsp"), Imm32(288)});
      // rep movsb advances rdi, and the tested copy may use it too, so the pointer is kept for the
      // copy back.
      testing::Raw(c, "mov", {Mem("rbp", 64, -16), Reg("rdi")});
      testing::Raw(c, "mov", {Reg("rsi"), Reg("rdi")});
      testing::Raw(c, "lea", {Reg("rdi"), Address("rbp", -272)});
      testing::Raw(c, "mov", {Reg("rcx"), Imm32(256)});
      c.Unit().AppendPrefixedInstruction("rep", "movsb", {}, -1, {});
      // Both ranges lie in the same region; shape {10, 13} copies from rbp-262 to rbp-259.
      transport->AggregateCopy(c, "rbp", -272 + shape.dst, "rbp", -272 + shape.src, size, {}, std::nullopt, 1);
      testing::Raw(c, "mov", {Reg("rdi"), Mem("rbp", 64, -16)});
      testing::Raw(c, "lea", {Reg("rsi"), Address("rbp", -272)});
      testing::Raw(c, "mov", {Reg("rcx"), Imm32(256)});
      // Runs without its own cld, so a tested copy that left the direction flag set would send
      // this one backward and fail the comparison.
      c.Unit().AppendPrefixedInstruction("rep", "movsb", {}, -1, {});
      testing::Raw(c, "mov", {Reg("rsp"), Reg("rbp")});
      testing::Raw(c, "pop", {Reg("rbp")});
      testing::Raw(c, "ret", {});
    }
  };
  std::ostringstream driver;
  for (const auto& k : cases) driver << "void " << std::get<0>(k) << "(unsigned char *);\n";
  driver << "struct copy_case { void (*run)(unsigned char *); int size, src, dst; };\n"
         << "static const struct copy_case cases[] = {\n";
  for (const auto& [name, size, shape] : cases) {
    driver << "  {" << name << ", " << size << ", " << shape.src << ", " << shape.dst << "},\n";
  }
  // Since 7 is odd, i * 7 + 3 gives 256 distinct byte values, so a misplaced byte is noticed.
  // Comparing the whole buffer also catches writes outside the destination range.
  driver << R"(};
int main(void) {
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
    unsigned char buffer[256], expected[256];
    for (int i = 0; i < 256; i++) buffer[i] = expected[i] = (unsigned char)(i * 7 + 3);
    memmove(expected + cases[k].dst, expected + cases[k].src, (size_t)cases[k].size);
    cases[k].run(buffer);
    if (memcmp(buffer, expected, 256) != 0) {
      printf("size %d from %d to %d differs\n", cases[k].size, cases[k].src, cases[k].dst);
      CHECK(0);
    }
  }
  return 0;
}
)";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver.str());
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
