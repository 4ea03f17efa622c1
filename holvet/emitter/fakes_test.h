// The emitter's test fixture: a recording assembly unit, recording lowerings behind a test
// target, a graph whose blocks are lists of the unit's own instructions, a placement result made
// with the placement package's own records, and the type registry of the x86-64 target.
#pragma once


#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "holvet/emitter/emitter_impl.h"
#include "holvet/placement/policy.h"
#include "holvet/testing/units.h"
#include "ostel/collection/iterator.h"
#include "ostel/typesystem/registry.h"

namespace holvet::emitter::testing {

using namespace holvet::emitter::backend;  // NOLINT: the seam's vocabulary throughout

// The state that the lowerings, the transport and the supplier of one target share. Because they
// all write to the same log, the calls of different interfaces appear in one sequence, in the
// order the emitter made them.
struct Log {
  // An entry is the logged method name with its arguments in parentheses, such as "Jump(L1)".
  // Tests compare whole strings, so a change to the argument format of a method changes the
  // expected texts.
  std::vector<std::string> calls;
  // Methods that append nothing.
  std::set<std::string> silent;
  // Searched from the front, so the order decides which register is handed out: r10 first, then
  // r11 once r10 is excluded. A test may shorten or reorder the list to steer the choice.
  std::vector<Register> gpPool = {"r10", "r11", "rax", "rcx"};
  // Gets one entry for each single search of the pool, including searches with an empty exclusion
  // list. Acquiring a pair searches twice and so adds two entries.
  std::vector<std::vector<Register>> exclusions;
};

// Separates the labels with commas: L1 and L2 give "L1,L2", and an empty list gives an empty
// string.
inline std::string Join(const Labels& labels) {
  std::string s;
  for (const auto& l : labels) s += (s.empty() ? "" : ",") + l;
  return s;
}
inline std::string Name(const qi::Address* a) { return a ? a->Name : std::string("<none>"); }
// Treats a null type as Name treats a null address.
inline std::string TypeName(const TypeDescriptor* t) { return t ? t->String() : std::string("<none>"); }

// Keeps what the emitter appends in plain public containers that a test can inspect, and does no
// encoding or printing. Export and Print report success without writing to the stream.
class RecordingUnit final : public AssemblyCodeUnit {
 public:
  // One appended instruction, reduced to its operation text, its labels and its directives.
  // Operands and the instruction index are not kept, so tests check those through the log instead.
  struct Recorded final : Instruction {
    std::string text;
    Labels labels;
    std::vector<elf::Directive> directives;
    // An empty option adds nothing, which lets a caller pass on the result of Location or
    // DeclarationLocation unchecked. Returning the instruction itself allows chained calls.
    Instruction& AppendDirective(const DirectiveOption& d) override {
      if (d) directives.push_back(*d);
      return *this;
    }
  };
  // The common form of read-only data, whether it arrived as a finished item or as separate parts.
  struct Item {
    elf::ReadOnlyDataKind kind;
    Labels labels;
    elf::Value value;
  };

  void ActivateFunctionFile(const std::string&) override {}
  // Stores the item in the same list as AppendReadOnlyDataItem, so the order of the two kinds of
  // call is preserved.
  void AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) override {
    items.push_back({item.Kind, item.Labels, item.Values});
  }
  // Adds the instruction and gives it the directives deferred so far, ahead of those that the
  // caller appends through the returned reference. The reference stays usable while more
  // instructions are appended.
  Instruction& AppendInstruction(const OperationCode& op, const Labels& l, std::int64_t,
                                 std::vector<OperandPtr>) override {
    auto& r = instructions.emplace_back();
    r.text = op.String();
    r.labels = l;
    for (auto& d : deferred) r.directives.push_back(std::move(d));
    // Moving the elements out leaves the list at its old length with moved-from directives in it.
    // Without the clear they would be attached again to the next instruction.
    deferred.clear();
    return r;
  }
  // Drops the prefix and records only the main operation. Going through AppendInstruction keeps
  // the handling of deferred directives the same for both forms.
  Instruction& AppendPrefixedInstruction(const OperationCode&, const OperationCode& op, const Labels& l,
                                         std::int64_t index, std::vector<OperandPtr> operands) override {
    return AppendInstruction(op, l, index, std::move(operands));
  }
  // The flag between kind and labels is not recorded, so a test cannot tell from an item which
  // value was passed.
  void AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool, const Labels& l, elf::Value value) override {
    items.push_back({kind, l, std::move(value)});
  }
  void AppendRuntime() override {}
  // Yields no directive, as Location does, so the directives found on an instruction come from the
  // callers' own AppendDirective and DeferDirective calls.
  DirectiveOption DeclarationLocation(const std::string&, std::int64_t, elf::Debugger,
                                      const std::vector<std::string>&) override {
    return std::nullopt;
  }
  // Holds the directive until the next instruction is appended or TakeDeferredDirectives is
  // called, whichever comes first. An empty option is ignored.
  void DeferDirective(const DirectiveOption& d) override {
    if (d) deferred.push_back(*d);
  }
  Error Export(ostel::exporting::ExportFormat, std::ostream&) override { return nullptr; }
  // Answers from a flag that the target sets when it creates the unit.
  bool HasDebugInformation() const override { return debug; }
  std::int64_t InstructionCount() const override { return static_cast<std::int64_t>(instructions.size()); }
  BlockRanges IntermediateBlockMap() const override { return blocks; }
  // Returns null for an empty unit. The pointer stays good while instructions are appended, but
  // not once the optimizer has removed that last instruction.
  Instruction* LastInstruction() override { return instructions.empty() ? nullptr : &instructions.back(); }
  DirectiveOption Location(std::int64_t, elf::Debugger, const std::vector<std::string>&) override {
    return std::nullopt;
  }
  // Post-increment, so the first call returns 1 and the second 2. Guard stubs and other label
  // users draw from this one counter, which makes the numbers depend on the order of the calls.
  std::uint64_t NextLabelSequence() override { return sequence++; }
  Error Print(std::ostream&, const std::vector<std::string>&) override { return nullptr; }
  // Flattens the run into one string: function f, site 3 and labels b and e give "f:3:b-e".
  void RecordInlineRun(const std::string& f, std::int64_t site, const std::string& b, const std::string& e) override {
    runs.push_back(f + ":" + std::to_string(site) + ":" + b + "-" + e);
  }
  // Flattens the site in the same way: site 2, callee g, token 14 and file 1 give "2:g token 14
  // file 1".
  void RecordInlineSite(std::int64_t site, const std::string& callee, std::int64_t token, std::int64_t file) override {
    sites.push_back(std::to_string(site) + ":" + callee + " token " + std::to_string(token) + " file " +
                    std::to_string(file));
  }
  // The flag lets a test tell a map that was set but is empty from one that was never set, since
  // the ranges look the same in both cases.
  void SetIntermediateBlockMap(BlockRanges b) override {
    blocks = std::move(b);
    blockMapSet = true;
  }
  // Hands the directives over and leaves an empty list behind, so that they do not also end up on
  // the next appended instruction.
  std::vector<elf::Directive> TakeDeferredDirectives() override { return std::exchange(deferred, {}); }

  // The texts of the inline-range markers attached to the instruction.
  std::vector<std::string> Markers(std::size_t i) const {
    // The index has to be below InstructionCount, as the deque is accessed without a bounds check.
    std::vector<std::string> out;
    for (const auto& d : instructions[i].directives) out.push_back(d.String());
    return out;
  }

  // A deque, because AppendInstruction and LastInstruction give out references and pointers to its
  // elements. Growing a deque at its end leaves those valid, whereas a vector could move the
  // elements.
  std::deque<Recorded> instructions;
  // Directives still waiting for an instruction. What is left here after emission was never
  // attached to one.
  std::vector<elf::Directive> deferred;
  std::vector<Item> items;
  BlockRanges blocks;
  bool blockMapSet = false;
  std::vector<std::string> runs;
  std::vector<std::string> sites;
  bool debug = false;
  // Starts at 1, so 0 is not handed out as a label number.
  std::uint64_t sequence = 1;
};

// Every lowering, the transport and the supplier: each call is logged as "Method(args)" and, unless
// silenced, appends one instruction named after the method with the pending labels.
class RecordingLowering : public FunctionLowering,
                                public StorageLowering,
                                public BitSequenceLowering,
                                public WideIntegerLowering,
                                public OperationLowering,
                                public ControlLowering,
                                public LiteralLowering,
                                public RuntimeFailureLowering,
                                public Transport,
                                public ScratchSupplier {
 public:
  // The target passes the same log to each object it creates. The initialiser moves from the
  // parameter, which hides the member of the same name inside the parentheses.
  explicit RecordingLowering(std::shared_ptr<Log> log) : log(std::move(log)) {}
  std::shared_ptr<Log> log;

  // Writes the log entry first and unconditionally, then appends the instruction unless the method
  // is silenced. The silent set is matched against the bare name, so "WideCast" silences wide
  // casts and leaves "Cast" alone. A silenced call also attaches its labels to nothing, which lets
  // a test see what the emitter does when a lowering produces no instruction.
  void Note(CodeUnitContext& c, const std::string& method, const std::string& args, const Labels& labels,
            std::int64_t index) {
    log->calls.push_back(method + "(" + args + ")");
    if (!log->silent.count(method)) c.AssemblyCodeUnit().AppendInstruction(method, labels, index, {});
  }
  // Writes the names in brackets: t1 and t2 give "[t1,t2]", and no arguments give "[]". The
  // separator test compares with 1 because the opening bracket is already in the string.
  static std::string Args(const std::vector<const qi::Address*>& arguments) {
    std::string s = "[";
    for (const auto* a : arguments) s += (s.size() > 1 ? "," : "") + Name(a);
    return s + "]";
  }

  // Function.
  void CallFunction(Context& c, const std::string& callee, const std::string& site,
                    const std::vector<const qi::Address*>& arguments, std::int32_t depth, const Labels& l,
                    std::int64_t i) override {
    // The argument list keeps its brackets inside the entry, so its end can be told from the depth
    // that follows: "CallFunction(f,s,[a,b],1)".
    Note(c, "CallFunction", callee + "," + site + "," + Args(arguments) + "," + std::to_string(depth), l, i);
  }
  void CallIndirect(Context& c, const qi::Address* callee, const std::string& second,
                    const std::vector<const qi::Address*>& arguments, const Labels& l, std::int64_t i) override {
    Note(c, "CallIndirect", Name(callee) + "," + second + "," + Args(arguments), l, i);
  }
  void Epilogue(Context& c, const Labels& l, const std::string& f, const std::string& v, std::int64_t i) override {
    Note(c, "Epilogue", f + "," + v, l, i);
  }
  void LoadFunctionAddress(Context& c, const std::string& f, const qi::Address* d, const Labels& l,
                           std::int64_t i) override {
    Note(c, "LoadFunctionAddress", f + "," + Name(d), l, i);
  }
  void LoadReturnVariable(Context& c, const std::string& f, const std::string& d, const Labels& l,
                          std::int64_t i) override {
    Note(c, "LoadReturnVariable", f + "," + d, l, i);
  }
  void Prologue(Context& c, std::int32_t depth, const Labels& l, const std::string& f, bool local,
                std::int64_t i) override {
    // Spells the flag out as a word, giving for example "Prologue(1,f,local)".
    Note(c, "Prologue", std::to_string(depth) + "," + f + "," + (local ? "local" : "global"), l, i);
  }
  void StoreFailureChannel(Context& c, const std::string& ch, const std::string& v, const Labels& l,
                           std::int64_t i) override {
    Note(c, "StoreFailureChannel", ch + "," + v, l, i);
  }
  void StoreReturnVariable(Context& c, const std::string& f, const std::string& call, const qi::Address* v, const Labels& l,
                           std::int64_t i) override {
    Note(c, "StoreReturnVariable", f + "," + call + "," + Name(v), l, i);
  }
  // Storage.
  void LoadArrayIndexToRegister(StorageContext& c, const TypeDescriptor*, const Home&, const Register& r,
                                std::int64_t i) override {
    // Only the register is logged. The interface passes no labels here, so the appended
    // instruction has none.
    Note(c, "LoadArrayIndexToRegister", r.String(), {}, i);
  }
  void LoadNamedStorage(StorageContext& c, const qi::Address* s, const std::string& d, const std::string& it,
                        const TypeDescriptor* t, const Labels& l, std::int64_t i) override {
    Note(c, "LoadNamedStorage", Name(s) + "," + d + "," + it + "," + (t ? t->String() : ""), l, i);
  }
  void NormalizeArrayIndexLowerBound(StorageContext& c, const Register& r, std::int64_t b, std::int64_t i) override {
    // Logs the register and the lower bound, as in "rax,1" for an array that starts at 1.
    Note(c, "NormalizeArrayIndexLowerBound", r.String() + "," + std::to_string(b), {}, i);
  }
  void StoreNamedStorage(StorageContext& c, const std::string& s, const qi::Address* d, const std::string& it,
                         const TypeDescriptor* t, const Labels& l, std::int64_t i) override {
    Note(c, "StoreNamedStorage", s + "," + Name(d) + "," + it + "," + (t ? t->String() : ""), l, i);
  }
  // Bit sequences.
  void BitClearAll(BitSequenceContext& c, BitSequenceType t, const std::string& n, const Labels& l,
                   std::int64_t i) override {
    Note(c, "BitClearAll", TypeName(t) + "," + n, l, i);
  }
  void BitLoadRange(BitSequenceContext& c, BitSequenceType t, const TypeDescriptor* st, const std::string& s,
                    std::int64_t o, const std::string& r, const Labels& l, std::int64_t i) override {
    // Both types come first, then the source, the offset and the result, which keeps the order of
    // the parameters.
    Note(c, "BitLoadRange", TypeName(t) + "," + TypeName(st) + "," + s + "," + std::to_string(o) + "," + r, l, i);
  }
  void BitSetOne(BitSequenceContext& c, BitSequenceType t, const std::string& n, const std::string& e,
                 const Labels& l, std::int64_t i) override {
    Note(c, "BitSetOne", TypeName(t) + "," + n + "," + e, l, i);
  }
  void BitSetRange(BitSequenceContext& c, BitSequenceType t, const std::string& n, const TypeDescriptor*,
                   const std::string& lo, const TypeDescriptor*, const std::string& hi, const Labels& in,
                   const Labels& l, std::int64_t i) override {
    // Two label lists arrive here. The first is the set of labels for the operation's own use and
    // goes into the log entry; the second goes on the appended instruction.
    Note(c, "BitSetRange", TypeName(t) + "," + n + "," + lo + "," + hi + "," + Join(in), l, i);
  }
  void BitStoreOne(BitSequenceContext& c, BitSequenceType t, const std::string& n, const std::string& e,
                   const std::string& v, const Labels& l, std::int64_t i) override {
    Note(c, "BitStoreOne", TypeName(t) + "," + n + "," + e + "," + v, l, i);
  }
  void BitStoreRange(BitSequenceContext& c, BitSequenceType t, const std::string& n, std::int64_t o,
                     const std::string& v, const Labels& l, std::int64_t i) override {
    // The offset is logged in the position where BitStoreOne logs its element name.
    Note(c, "BitStoreRange", TypeName(t) + "," + n + "," + std::to_string(o) + "," + v, l, i);
  }
  void BitTestOne(BitSequenceContext& c, BitSequenceType t, const std::string& s, const std::string& e,
                  const std::string& r, const Labels& l, std::int64_t i) override {
    Note(c, "BitTestOne", TypeName(t) + "," + s + "," + e + "," + r, l, i);
  }
  void BitwiseComplement(BitSequenceContext& c, BitSequenceType t, const std::string& o, const std::string& r,
                         const Labels& l, std::int64_t i) override {
    Note(c, "BitwiseComplement", TypeName(t) + "," + o + "," + r, l, i);
  }
  void BitwiseWords(BitSequenceContext& c, qi::Operation op, BitSequenceType t, const std::string& a,
                    const std::string& b, const std::string& r, const Labels& l, std::int64_t i) override {
    // The operation leads the entry, so one method name covers the different word operations.
    Note(c, "BitwiseWords", qi::String(op) + "," + TypeName(t) + "," + a + "," + b + "," + r, l, i);
  }
  // Wide integers.
  void Arithmetic(OperationContext& c, qi::Operation op, WideIntegerType t, const std::string& a,
                  const std::string& b, const std::string& r, const Labels&, const Labels& l, std::int64_t i) override {
    // Logged with the prefix "Wide", because the operation lowering has an Arithmetic too and both
    // write to the same log. The prefix shows which of the two the emitter chose. The first label
    // list is not recorded, here or in the other methods that leave it unnamed.
    Note(c, "WideArithmetic", qi::String(op) + "," + TypeName(t) + "," + a + "," + b + "," + r, l, i);
  }
  void Cast(OperationContext& c, const TypeDescriptor* f, const TypeDescriptor* t, const std::string& s,
            const std::string& d, const Labels&, const Labels& l, std::int64_t i) override {
    // Differs from the other Cast in taking its operands by name rather than by address, which is
    // what lets the compiler keep the two overloads apart in one class.
    Note(c, "WideCast", TypeName(f) + "," + TypeName(t) + "," + s + "," + d, l, i);
  }
  void Comparison(OperationContext& c, qi::Operation op, WideIntegerType t, const std::string& a,
                  const std::string& b, const std::string& r, const Labels& l, std::int64_t i) override {
    Note(c, "WideComparison", qi::String(op) + "," + TypeName(t) + "," + a + "," + b + "," + r, l, i);
  }
  void Complement(OperationContext& c, WideIntegerType t, const std::string& o, const std::string& r,
                  const Labels& l, std::int64_t i) override {
    Note(c, "WideComplement", TypeName(t) + "," + o + "," + r, l, i);
  }
  void Negate(OperationContext& c, WideIntegerType t, const std::string& o, const std::string& r, const Labels&,
              const Labels& l, std::int64_t i) override {
    Note(c, "WideNegate", TypeName(t) + "," + o + "," + r, l, i);
  }
  // Operations.
  void Allocate(OperationContext& c, const TypeDescriptor*, std::int64_t s, const std::string& d, const Labels&,
                const Labels& l, std::int64_t i) override {
    // The type is left out of the entry; the size stands for it, so a wrong type with a correct
    // size does not show in the log.
    Note(c, "Allocate", std::to_string(s) + "," + d, l, i);
  }
  void AllocateActivationRegion(OperationContext& c, const TypeDescriptor*, std::int64_t s, const std::string& rg,
                                const std::string& d, const Labels&, const Labels& l, std::int64_t i) override {
    Note(c, "AllocateActivationRegion", std::to_string(s) + "," + rg + "," + d, l, i);
  }
  void AllocateDynamicArray(OperationContext& c, const TypeDescriptor*, const std::string& n, const std::string& rg,
                            const std::string& d, const Labels&, const Labels& l, std::int64_t i) override {
    // Unlike the other allocations, the count is a name and not a number, since it is known only
    // when the program runs.
    Note(c, "AllocateDynamicArray", n + "," + rg + "," + d, l, i);
  }
  void AllocateProgramRegion(OperationContext& c, const TypeDescriptor*, std::int64_t s, const std::string& d,
                             const Labels&, const Labels& l, std::int64_t i) override {
    Note(c, "AllocateProgramRegion", std::to_string(s) + "," + d, l, i);
  }
  void Arithmetic(OperationContext& c, qi::Operation op, const TypeDescriptor* t, const qi::Address* a,
                  const qi::Address* b, const qi::Address* r, const Labels&, const Labels& l, std::int64_t i) override {
    // The operands are whole addresses here, and Name reduces them to their names. A test that
    // cares about the variant of an address has to check it in another way.
    Note(c, "Arithmetic", qi::String(op) + "," + TypeName(t) + "," + Name(a) + "," + Name(b) + "," + Name(r), l, i);
  }
  void BeginDisposeSubtree(OperationContext& c, const std::string& p, const Labels& l, std::int64_t i) override {
    Note(c, "BeginDisposeSubtree", p, l, i);
  }
  void BoundsCheck(OperationContext& c, const std::string& n, std::int64_t b, const std::string& bn, const Labels& l,
                   std::int64_t i) override {
    // Logs the bound both as a number and by name, with the checked index first:
    // "BoundsCheck(t1,10,n)".
    Note(c, "BoundsCheck", n + "," + std::to_string(b) + "," + bn, l, i);
  }
  void CallRuntime(OperationContext& c, ostel::platform::RuntimeFunction f,
                   const std::vector<const qi::Address*>& arguments, const qi::Address* r, const Labels& l,
                   std::int64_t i) override {
    Note(c, "CallRuntime", std::to_string(static_cast<int>(f)) + "," + Args(arguments) + "," + Name(r), l, i);
  }
  void Cast(OperationContext& c, const TypeDescriptor* f, const TypeDescriptor* t, const qi::Address* s,
            const qi::Address* d, const Labels&, const Labels& l, std::int64_t i) override {
    Note(c, "Cast", TypeName(f) + "," + TypeName(t) + "," + Name(s) + "," + Name(d), l, i);
  }
  void Comparison(OperationContext& c, qi::Operation op, const TypeDescriptor* t, const qi::Address* a,
                  const qi::Address* b, const qi::Address* r, const Labels&, const Labels& l, std::int64_t i) override {
    Note(c, "Comparison", qi::String(op) + "," + TypeName(t) + "," + Name(a) + "," + Name(b) + "," + Name(r), l, i);
  }
  void Deallocate(OperationContext& c, const TypeDescriptor*, const std::string& p, const Labels& l,
                  std::int64_t i) override {
    Note(c, "Deallocate", p, l, i);
  }
  void GeneratorOpen(OperationContext& c, const std::string& e, const std::string& a, const qi::Address* r,
                     const Labels& l, std::int64_t i) override {
    Note(c, "GeneratorOpen", e + "," + a + "," + Name(r), l, i);
  }
  void LoadDynamicArrayField(OperationContext& c, const Home& h, std::int32_t depth, bool indirect, std::int64_t o,
                             const std::string& d, const Labels& l, std::int64_t i) override {
    // Writes the home as offset and register, and the flag as a word: offset -16 from rbp, depth
    // 0, not indirect, field offset 8 and destination t1 give "-16,rbp,0,direct,8,t1".
    Note(c, "LoadDynamicArrayField",
         std::to_string(h.Offset) + "," + h.Register.String() + "," + std::to_string(depth) + "," +
             (indirect ? "indirect" : "direct") + "," + std::to_string(o) + "," + d,
         l, i);
  }
  void LoadProgramHead(OperationContext& c, const std::string& d, const Labels& l, std::int64_t i) override {
    Note(c, "LoadProgramHead", d, l, i);
  }
  void NilCheck(OperationContext& c, const Home& h, std::int32_t depth, const Labels& l, std::int64_t i) override {
    // Logs only the kind of the home, as its enumerator number, and the depth; the register and
    // the offset of the home are left out.
    Note(c, "NilCheck", std::to_string(static_cast<int>(h.Kind)) + "," + std::to_string(depth), l, i);
  }
  void PointerOffset(OperationContext& c, const TypeDescriptor* pt, const TypeDescriptor* ot, const std::string& p,
                     const std::string& o, const std::string& d, const Labels& l, std::int64_t i) override {
    // Both types are logged because the pointer type and the offset type may differ.
    Note(c, "PointerOffset", TypeName(pt) + "," + TypeName(ot) + "," + p + "," + o + "," + d, l, i);
  }
  void PopActivationCleanup(OperationContext& c, const std::string& a, const std::string& b, const std::string& d,
                            const Labels& l, std::int64_t i) override {
    Note(c, "PopActivationCleanup", a + "," + b + "," + d, l, i);
  }
  void RegisterActivationMarker(OperationContext& c, const std::string& v, std::int64_t m, const Labels& l,
                                std::int64_t i) override {
    // The marker is logged as a number, next to the name it belongs to.
    Note(c, "RegisterActivationMarker", v + "," + std::to_string(m), l, i);
  }
  void RegisterActivationOwned(OperationContext& c, const std::string& a, const std::string& b, const Labels& l,
                               std::int64_t i) override {
    Note(c, "RegisterActivationOwned", a + "," + b, l, i);
  }
  void RegisterActivationTyped(OperationContext& c, const std::string& a, const std::string& b, std::int64_t v,
                               const Labels& l, std::int64_t i) override {
    Note(c, "RegisterActivationTyped", a + "," + b + "," + std::to_string(v), l, i);
  }
  void RegisterProgramOwned(OperationContext& c, const TypeDescriptor*, const std::string& v, const Labels& l,
                            std::int64_t i) override {
    // The type is not logged, so this entry holds the name alone.
    Note(c, "RegisterProgramOwned", v, l, i);
  }
  void RegisterProgramTyped(OperationContext& c, const TypeDescriptor*, const std::string& v, const std::string& lb,
                            const Labels& l, std::int64_t i) override {
    Note(c, "RegisterProgramTyped", v + "," + lb, l, i);
  }
  void TaskSchedule(OperationContext& c, const std::string& e, const std::string& a, const std::string& r,
                    const Labels& l, std::int64_t i) override {
    Note(c, "TaskSchedule", e + "," + a + "," + r, l, i);
  }
  void UnaryArithmetic(OperationContext& c, qi::Operation op, const TypeDescriptor* t, const qi::Address* o,
                       const qi::Address* r, const Labels&, const Labels& l, std::int64_t i) override {
    // Covers the unary operations under one name, with the operation first and the operand before
    // the result.
    Note(c, "UnaryArithmetic", qi::String(op) + "," + TypeName(t) + "," + Name(o) + "," + Name(r), l, i);
  }
  // Control.
  void Jump(ControlContext& c, const std::string& t, const Labels& l, std::int64_t i) override { Note(c, "Jump", t, l, i); }
  void JumpConditional(ControlContext& c, qi::Operation op, const std::string& cond, const std::string& t,
                       const Labels& l, std::int64_t i) override {
    // The operation is part of the entry, so jumps on true and jumps on false can be told apart
    // even with the same condition and target.
    Note(c, "JumpConditional", qi::String(op) + "," + cond + "," + t, l, i);
  }
  void JumpTable(ControlContext& c, const std::string& s, const std::string& f, const Labels& t, const Labels& l,
                 std::int64_t i) override {
    // The jump targets come last and are joined by commas: selector s, fallback f and targets L1
    // and L2 give "s,f,L1,L2". Their order is the order of the table.
    Note(c, "JumpTable", s + "," + f + "," + Join(t), l, i);
  }
  void Logical(ControlContext& c, qi::Operation op, const TypeDescriptor*, const std::string& a, const std::string& b,
               const std::string& r, const Labels& l, std::int64_t i) override {
    // Leaves out the type, which UnaryLogical does as well.
    Note(c, "Logical", qi::String(op) + "," + a + "," + b + "," + r, l, i);
  }
  void UnaryLogical(ControlContext& c, qi::Operation op, const TypeDescriptor*, const std::string& o,
                    const std::string& r, const Labels& l, std::int64_t i) override {
    Note(c, "UnaryLogical", qi::String(op) + "," + o + "," + r, l, i);
  }
  // Literals.
  void CopyLiteral(LiteralContext& c, const TypeDescriptor* t, const qi::Value& v, const std::string& d,
                   const std::string& lb, const Labels& l, std::int64_t i) override {
    // Records the value in its printed form, followed by the destination and the label of the
    // literal.
    Note(c, "CopyLiteral", TypeName(t) + "," + v.String() + "," + d + "," + lb, l, i);
  }
  void InsertEmptyStringIntoReadOnlyDataSections(LiteralContext&) override {
    // Writes to the log directly and not through Note, so no instruction is appended, whatever the
    // silent set holds. The same goes for the insertion of the literals below.
    log->calls.push_back("InsertEmptyStringIntoReadOnlyDataSections()");
  }
  void InsertLiteralsIntoReadOnlyDataSections(LiteralContext&) override {
    log->calls.push_back("InsertLiteralsIntoReadOnlyDataSections()");
  }
  // Runtime failures.
  void Failure(RuntimeContext& c, FailureReason r, std::int64_t i) override {
    // Registers the reason before logging, as the failing lowerings with a reason trampoline must:
    // InsertReasonTrampolines lists only what the context has been told of by then.
    c.RegisterRuntimeFailureReason(r);
    Note(c, "Failure", String(r), {}, i);
  }
  void FailureIfConditionNotMet(RuntimeContext& c, const OperationCode& b, FailureReason r, std::int64_t i) override {
    // Imitates a guard with an out-of-line failure path. It registers the reason, takes one label
    // number, defers a stub and appends a single instruction, which gives the emitter real pending
    // stubs to flush.
    c.RegisterRuntimeFailureReason(r);
    GuardStub stub;
    // Takes a number from the unit's counter, so each guard uses up one. In a fresh unit the first
    // guard gets 1 unless another label was drawn before it.
    stub.ColdSequence = c.AssemblyCodeUnit().NextLabelSequence();
    stub.Reason = r;
    stub.Index = i;
    // The stub is passed on only after its fields are filled in. It then waits in the context
    // until one of the two insertion methods clears the list.
    c.DeferGuardStub(stub);
    Note(c, "FailureIfConditionNotMet", b.String() + "," + String(r), {}, i);
  }
  void FailureIfFloatingDivisorIsZero(RuntimeContext& c, const Register&, OperandSize, std::int64_t i) override {
    // This check and the three that follow only log their name. They register no reason and defer
    // no stub, so they do not change the counts or reasons logged by the insertion methods.
    Note(c, "FailureIfFloatingDivisorIsZero", "", {}, i);
  }
  void FailureIfFloatingResultNonFinite(RuntimeContext& c, const Register&, OperandSize, std::int64_t i) override {
    Note(c, "FailureIfFloatingResultNonFinite", "", {}, i);
  }
  void FailureIfSignedResultOutOfRange(RuntimeContext& c, const Register&, OperandSize, FailureReason,
                                       std::int64_t i) override {
    Note(c, "FailureIfSignedResultOutOfRange", "", {}, i);
  }
  void FailureIfUnsignedResultOutOfRange(RuntimeContext& c, const Register&, OperandSize, FailureReason,
                                         std::int64_t i) override {
    Note(c, "FailureIfUnsignedResultOutOfRange", "", {}, i);
  }
  void FailureWithMessage(RuntimeContext& c, FailureReason r, const Labels& l, const std::string& m,
                          const std::string& f, std::int64_t i) override {
    // Registers the reason but defers no stub, because the failure is emitted in place.
    c.RegisterRuntimeFailureReason(r);
    Note(c, "FailureWithMessage", String(r) + "," + m + "," + f, l, i);
  }
  void InsertPendingGuardStubIsland(RuntimeContext& c) override {
    // The count has to be read before the list is cleared, or the entry would show 0 each time.
    const auto n = c.PendingGuardStubs().size();
    // Clearing makes each stub count once. With two guards before an island and one after it, the
    // island logs 2 and the final insertion logs 1.
    c.ClearPendingGuardStubs();
    Note(c, "InsertPendingGuardStubIsland", std::to_string(n), {}, 0);
  }
  void InsertPendingGuardStubs(RuntimeContext& c) override {
    const auto n = c.PendingGuardStubs().size();
    // Clears the list as the island does, under a different name in the log, so a test can tell an
    // early flush from the final one.
    c.ClearPendingGuardStubs();
    Note(c, "InsertPendingGuardStubs", std::to_string(n), {}, 0);
  }
  void InsertReasonTrampolines(RuntimeContext& c) override {
    // Joins the enumerator numbers of the registered reasons in the order in which the context
    // yields them. Without a reason the entry is "InsertReasonTrampolines()".
    std::string reasons;
    for (auto r : c.RuntimeFailureReasons()) reasons += (reasons.empty() ? "" : ",") + std::to_string(static_cast<int>(r));
    Note(c, "InsertReasonTrampolines", reasons, {}, 0);
  }
  // Transport: never used by the emitter itself.
  void AggregateCopy(TransportContext&, const Register&, std::int64_t, const Register&, std::int64_t, std::int64_t,
                     const Labels&, const DirectiveOption&, std::int64_t) override {}
  bool CopyPhysicalScalarBetweenMemoryLocations(TransportContext&, const TypeDescriptor*, const Register&,
                                                const Register&, std::int64_t, const Register&, std::int64_t,
                                                const Labels&, const DirectiveOption&, std::int64_t) override {
    // Moves nothing and reports false, as do the other transport methods that return a result.
    // They write no log entry either.
    return false;
  }
  bool CopyPhysicalScalarBetweenMemoryLocationsAsTransport(TransportContext&, const TypeDescriptor*,
                                                           const TypeDescriptor*, const Register&, const Register&,
                                                           std::int64_t, const Home&, const Labels&,
                                                           const DirectiveOption&, std::int64_t) override {
    return false;
  }
  bool LoadAggregateFromMemoryToRegisters(TransportContext&, const TypeDescriptor*, const std::vector<Register>&,
                                          const Register&, std::int64_t, const Labels&, const DirectiveOption&,
                                          std::int64_t) override {
    return false;
  }
  bool LoadPhysicalScalarToRegister(TransportContext&, const TypeDescriptor*, const Register&, const Register&,
                                    std::int64_t, const Labels&, const DirectiveOption&, std::int64_t) override {
    return false;
  }
  bool LoadPhysicalScalarToRegisterAsTransport(TransportContext&, const TypeDescriptor*, const TypeDescriptor*,
                                               const Register&, const Home&, const Labels&, const DirectiveOption&,
                                               std::int64_t) override {
    return false;
  }
  bool StoreAggregateFromRegistersToMemory(TransportContext&, const TypeDescriptor*, const std::vector<Register>&,
                                           const Register&, std::int64_t, const Labels&, const DirectiveOption&,
                                           std::int64_t) override {
    return false;
  }
  bool StorePhysicalScalarFromRegister(TransportContext&, const TypeDescriptor*, const Register&, std::int64_t,
                                       const Register&, const Labels&, const DirectiveOption&, std::int64_t) override {
    return false;
  }
  // Supplier: the first pool register not excluded.
  Register AcquireScratchRegister(OperandSize s, RegisterClass c) override { return AcquireScratchRegisterExcluding(s, c, {}); }
  // Ignores the operand size and the register class, so a floating-point request also gets a name
  // from this pool. Nothing is marked as taken: two calls with the same exclusions return the same
  // register, and a caller that needs different ones has to exclude the first.
  Register AcquireScratchRegisterExcluding(OperandSize, RegisterClass, const std::vector<Register>& excluded) override {
    // Recorded before the search, so that a request which finds no register is visible to the test
    // as well.
    log->exclusions.push_back(excluded);
    for (const auto& r : log->gpPool) {
      if (std::find(excluded.begin(), excluded.end(), r) == excluded.end()) return r;
    }
    // A name outside the default pool, returned when the exclusions cover all of it. Exhaustion
    // thus shows up in the logged registers instead of stopping the test.
    return "none";
  }
  std::pair<Register, Register> AcquireScratchRegisterPair(OperandSize s, RegisterClass c) override {
    return AcquireScratchRegisterPairExcluding(s, c, {});
  }
  // Makes two single searches, the second with the first result added to the exclusions. With the
  // default pool and nothing excluded the pair is r10 and r11, and the log gains an empty list and
  // a list with r10.
  std::pair<Register, Register> AcquireScratchRegisterPairExcluding(OperandSize s, RegisterClass c,
                                                                    const std::vector<Register>& excluded) override {
    Register first = AcquireScratchRegisterExcluding(s, c, excluded);
    // Works on a copy, because the caller's list is const and must not gain the first register.
    auto more = excluded;
    more.push_back(first);
    return {first, AcquireScratchRegisterExcluding(s, c, more)};
  }
};

// Removes the last instruction of a recording unit.
class DroppingOptimizer final : public Optimizer {
 public:
  // Makes a run of the optimizer visible in two ways: the unit has one instruction fewer, and the
  // result carries a count that can be recognised.
  OptimizationResult Peephole(AssemblyCodeUnit& unit, const OptimizationFacts&) override {
    // The cast to a reference throws std::bad_cast if the unit is of another class, so this
    // optimizer works with the recording unit only.
    auto& recording = dynamic_cast<RecordingUnit&>(unit);
    // Calling pop_back on an empty deque is undefined, hence the test for an empty unit.
    if (!recording.instructions.empty()) recording.instructions.pop_back();
    OptimizationResult r;
    // Set whether or not an instruction was dropped, so the count shows that the optimizer ran and
    // not what it removed.
    r.RedundantMovsRemoved = 1;
    return r;
  }
};

// The factories of a target whose lowerings, transport and supplier are all one class L over one
// log; the unit, the optimizer and the platforms are the deriving target's.
template <class L>
class LoweringFactories : public backendTarget {
 public:
  // Created together with the target and shared with the objects it makes. A test can therefore
  // read the log after the emitter and its lowerings are gone.
  std::shared_ptr<Log> log = std::make_shared<Log>();

  // Admits whatever it is asked about, as LiteralFoldsInPlace does. A deriving target has to
  // override these to test the paths for operands that do not fit.
  bool AdmitsOperand(OperandFamily, const TypeDescriptor*) const override { return true; }
  bool LiteralFoldsInPlace(std::int64_t) const override { return true; }
  // Builds a new object of class L for each request and returns it as the interface I, which has
  // to be a base of L. The lowerings of one target are thus separate objects that have only the
  // log in common.
  template <class I>
  std::unique_ptr<I> Make() const {
    return std::make_unique<L>(log);
  }
  std::unique_ptr<BitSequenceLowering> NewBitSequenceLowering() const override { return Make<BitSequenceLowering>(); }
  std::unique_ptr<ControlLowering> NewControlLowering() const override { return Make<ControlLowering>(); }
  // Ignores the transport and the registry it is given, so the function lowering made here does
  // not call the transport.
  std::unique_ptr<FunctionLowering> NewFunctionLowering(Transport&, const ostel::typesystem::TypeRegistry&) const override {
    return Make<FunctionLowering>();
  }
  std::unique_ptr<LiteralLowering> NewLiteralLowering() const override { return Make<LiteralLowering>(); }
  std::unique_ptr<OperationLowering> NewOperationLowering() const override { return Make<OperationLowering>(); }
  std::unique_ptr<OptimizationFacts> NewOptimizationFacts(const cfg::ControlFlowGraph&, const placement::Result&,
                                                          const LiveOutOracle&, const LiveHullOracle&) const override {
    // The graph, the placement and the two oracles are not consulted, so tests need no liveness
    // data.
    return NewConservativeFacts();
  }
  std::unique_ptr<RuntimeFailureLowering> NewRuntimeFailureLowering() const override {
    return Make<RuntimeFailureLowering>();
  }
  // Drops the list of register names; the registers come from the pool in the log.
  std::unique_ptr<ScratchSupplier> NewScratchSupplier(const std::vector<placement::RegisterName>&) const override {
    return Make<ScratchSupplier>();
  }
  std::unique_ptr<StorageLowering> NewStorageLowering(Transport&) const override { return Make<StorageLowering>(); }
  std::unique_ptr<Transport> NewTransport(const ostel::typesystem::TypeRegistry&) const override { return Make<Transport>(); }
  std::unique_ptr<WideIntegerLowering> NewWideIntegerLowering() const override { return Make<WideIntegerLowering>(); }
};

// Recording lowerings over one recording unit, with an optimizer that drops the last instruction.
class RecordingTarget final : public LoweringFactories<RecordingLowering> {
 public:
  // Points to the unit created last and is null before that. The caller of NewAssemblyCodeUnit
  // owns the unit, so the pointer may be used only while that owner is alive. It is mutable
  // because the factory method is const.
  mutable RecordingUnit* unit = nullptr;
  // Copied into the unit when it is created, so a test has to set it before it emits; a later
  // change does not reach an existing unit.
  bool debug = false;
  // Returned unchanged by PeepholeReadsUnit. Tests switch it to see how the emitter behaves with
  // either answer.
  bool peepholeReadsUnit = true;
  // Returned unchanged by GuardStubSizeBound. A test raises it when it wants a different bound
  // reported for a stub.
  std::int64_t stubSizeBound = 0;
  // A copy of the configuration the emitter passed in, kept so that a test can check it after the
  // unit has been made.
  mutable AssemblyCodeUnitConfiguration configuration;

  bool PeepholeReadsUnit() const override { return peepholeReadsUnit; }
  std::int64_t GuardStubSizeBound() const override { return stubSizeBound; }

  std::unique_ptr<AssemblyCodeUnit> NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& c,
                                                        debugging::DebugInformation*) const override {
    configuration = c;
    auto u = std::make_unique<RecordingUnit>();
    u->debug = debug;
    // The raw pointer is taken while the local still owns the unit, as the return hands that
    // ownership to the caller.
    unit = u.get();
    return u;
  }
  std::unique_ptr<Optimizer> NewOptimizer(const ostel::typesystem::AbiPtr&, ostel::platform::Optimization) const override {
    return std::make_unique<DroppingOptimizer>();
  }
  bool Supports(const ostel::platform::TargetPlatform&) const override { return true; }
};

// A block with an identifier and a list of instructions. It has no edges and is neither entry nor
// exit, so code that walks the control flow finds nothing to follow.
class FakeBlock final : public cfg::BasicBlock {
 public:
  FakeBlock(std::int64_t id, std::vector<qi::Instruction*> instructions) : id(id), instructions(std::move(instructions)) {}
  bool Entry() const override { return false; }
  bool Exit() const override { return false; }
  const std::string& FunctionName() const override { return name; }
  std::int64_t Id() const override { return id; }
  // A view of the block's own vector, valid while the block exists. The instructions themselves
  // belong to the unit.
  std::span<qi::Instruction* const> Instructions() const override { return instructions; }
  std::vector<std::string> Labels() const override { return {}; }
  std::span<const std::int64_t> Predecessors() const override { return none; }
  std::string String() const override { return "block " + std::to_string(id); }
  std::span<const std::int64_t> Successors() const override { return none; }
  cfg::TerminatorKind Terminator() const override { return {}; }
  std::int64_t TokenStreamIndex() const override { return 0; }
  std::int64_t id;
  std::vector<qi::Instruction*> instructions;
  std::string name;
  // Stays empty. It gives the spans of predecessors and successors a container to refer to.
  std::vector<std::int64_t> none;
};

class FakeGraph final : public cfg::ControlFlowGraph {
 public:
  // Owns the blocks. Each sits behind a pointer of its own, so its address stays the same when
  // this vector grows, and the raw pointers in the other list remain valid.
  std::vector<std::unique_ptr<FakeBlock>> blocks;
  // The same blocks in the same order, in the form the interface returns. Add is what keeps the
  // two in step, so blocks should not be put into either one directly.
  cfg::BlockList list;
  void Add(std::int64_t id, std::vector<qi::Instruction*> instructions) {
    blocks.push_back(std::make_unique<FakeBlock>(id, std::move(instructions)));
    // Runs after the block has been stored, since it takes the address from the owning list.
    list.push_back(blocks.back().get());
  }
  // Searches by identifier and not by position, so identifiers need not be dense or sorted. With
  // duplicates the first block added wins; an unknown identifier gives null.
  const cfg::BasicBlock* BasicBlock(std::int64_t id) const override {
    for (const auto* b : list) {
      if (b->Id() == id) return b;
    }
    return nullptr;
  }
  std::unique_ptr<ostel::collection::Iterator<const cfg::BasicBlock*>> BasicBlockIterator() const override {
    return ostel::collection::NewIterator(list);
  }
  // Ignores the function name and returns the blocks of the whole graph, also for a name that does
  // not occur.
  const cfg::BlockList& BasicBlocksOfFunction(std::string_view) const override { return list; }
  const cfg::BlockList& Blocks() const override { return list; }
  std::int64_t BlockCount() const override { return static_cast<std::int64_t>(list.size()); }
  // Has nothing to do, because the test puts the blocks in with Add.
  void Build() override {}
  std::unique_ptr<ostel::collection::Iterator<const cfg::Edge*>> EdgeIterator() const override {
    return ostel::collection::NewIterator(std::vector<const cfg::Edge*>{});
  }
  std::vector<const cfg::Edge*> Edges() const override { return {}; }
  std::int64_t EdgeCount() const override { return 0; }
  Error Export(ostel::exporting::ExportFormat, std::ostream&) const override { return nullptr; }
  Error Print(std::ostream&) const override { return nullptr; }
  const IntermediateCodeUnit* Unit() const override { return nullptr; }
};

// The code of any failure a callable raises, 0 when it raises none.
template <class F>
ostel::errors::Failure FailureOf(F&& f, std::string* text = nullptr, ostel::support::Error* inner = nullptr) {
  // Only a Panic is caught; an exception of another type goes through to the test framework. The
  // two output arguments are left untouched when nothing is raised.
  try {
    f();
  } catch (const ostel::support::Panic& panic) {
    // Held by reference for the rest of the handler. It may be null, and the steps below allow for
    // that.
    const auto& d = panic.Diagnostic();
    if (text) *text = d ? d->Text() : "";
    // Hands out the wrapped cause, for tests that check why a failure was raised and not just its
    // code.
    if (inner && d) *inner = d->Unwrap();
    // Casting a null pointer gives null again, so a panic without a diagnostic takes the same way
    // out as one with another kind of diagnostic.
    if (auto component = std::dynamic_pointer_cast<ostel::errors::ComponentError>(d)) {
      // The message alone, without the component, severity and code in front.
      const std::string head = std::to_string(component->Code()) + ": ";
      // Cuts the text after the first "code: " in it. For code 22053 a text that ends in "22053:
      // invalid aggregate size for aggregate copy operation: 0" becomes the part from "invalid"
      // on. A text without that mark is left whole.
      if (text && text->find(head) != std::string::npos) *text = text->substr(text->find(head) + head.size());
      return component->Code();
    }
    // A panic was raised but carries no component code. The value differs from 0, so a test does
    // not take it for success.
    return -1;
  }
  return 0;
}

// A unit, a graph of one block holding every instruction (unless the test splits it), a
// placement of the functions named in the rows, and the x86-64 type registry.
struct Fixture {
  // Declared first, so it is built before the members that use it and destroyed after them.
  std::unique_ptr<ostel::typesystem::TypeRegistry> registry =
      ostel::typesystem::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                         ostel::platform::StringEncoding::Utf8);
  // Owns the intermediate code unit whose instructions the blocks of the graph point to.
  holvet::testing::TestUnit test;
  FakeGraph graph;
  placement::Result placement;
  RecordingTarget target;
  // Holds plain pointers to the other members, which the constructor sets. They are valid only
  // while the fixture stays where it is, and an emitter made from it must not outlive it.
  BackendInput input;

  explicit Fixture(std::initializer_list<std::string_view> rows = {}) : test(rows) {
    // The registry is already built at this point, because default member initialisers run before
    // the constructor body.
    placement.layout = placement::newLayoutABI(*registry);
    input.IntermediateCode = test.unit.get();
    input.PlacementResult = &placement;
    input.ControlFlowGraph = &graph;
    input.TypeRegistry = registry.get();
    // The binary interface named here is the one the registry was created with. Change the two
    // together, or the layouts and the platform will disagree.
    input.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Amd64,
                            ostel::platform::InstructionProfile::X86_64_SSE2, ostel::platform::StringEncoding::Utf8,
                            ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
    input.OutputBinaryKind = ostel::platform::OutputKind::Program;
    input.SourcePath = "p.vorn";
    // Switched on by default; a test that wants it off changes the input before it calls Make.
    input.RuntimeSafety.IncludeSourceContextMap = true;
  }
  // Adds an empty placement record under the name and returns it for the test to fill in. A second
  // call with the same name replaces the record, so the earlier reference must not be used after
  // that.
  placement::FunctionPlacement& Function(const std::string& name) {
    auto f = std::make_unique<placement::FunctionPlacement>();
    f->functionID = name;
    // Taken before the move, as the local pointer is null afterwards.
    auto* raw = f.get();
    placement.functions[name] = std::move(f);
    return *raw;
  }
  // Every instruction in block 0, unless blocks were added.
  void OneBlock() {
    // Does nothing once a block exists, so a test that splits the code has to place all its
    // instructions itself. The block takes the instruction list as it stands at this call, and a
    // second Make uses the same block again.
    if (graph.list.empty()) graph.Add(0, test.unit->Instructions());
  }
  // Fills the graph if needed and then builds the emitter, so changes to the input, the target or
  // the blocks belong before this call.
  std::unique_ptr<Emitter> Make() {
    OneBlock();
    return newEmitterForTarget(input, target);
  }
  // Gives access to the concrete emitter behind the interface. The cast throws std::bad_cast if
  // the object is of another class.
  emitter& Impl(std::unique_ptr<Emitter>& e) { return dynamic_cast<emitter&>(*e); }
  // Returns the log without the entries that start with "Insert", which are the read-only data,
  // guard stub and trampoline insertions. What is left are the calls for single operations, in
  // their original order.
  std::vector<std::string> Lowered() const {
    std::vector<std::string> out;
    for (const auto& c : target.log->calls) {
      // With a start position of 0, rfind can match only at the front, which makes this a prefix
      // test that does not scan the whole entry.
      if (c.rfind("Insert", 0) != 0) out.push_back(c);
    }
    return out;
  }
};

}  // namespace holvet::emitter::testing
