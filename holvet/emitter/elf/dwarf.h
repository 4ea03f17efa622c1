// DWARF 5 entities in assembler form: the name tables, the .debug_str entry, the abbreviation
// entry with its attribute forms, the information entry with its attribute items, the label and
// reference builders that tie entries, strings and sections together, LEB128 and the location
// expressions of variables in frames, registers and at absolute addresses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/value.h"
#include "ostel/support/json.h"
#include "ostel/typesystem/vocabulary.h"

namespace holvet::emitter::elf {

// X(name, code): this compiler's own abbreviation codes.
#define HOLVET_ELF_DWARF_CODES(X)   \
  X(Suppression, -1)                \
  X(Termination, 0)                 \
  X(CompilationUnit, 1)             \
  X(BaseType, 3)                    \
  X(PointerType, 4)                 \
  X(StructureType, 5)               \
  X(Member, 6)                      \
  X(ArrayType, 7)                   \
  X(SubrangeType, 8)                \
  X(SubprogramProcedure, 9)         \
  X(SubprogramFunction, 10)         \
  X(SubprogramMain, 11)             \
  X(Constant, 12)                   \
  X(ConstantLocation, 13)           \
  X(FormalParameter, 14)            \
  X(Variable, 15)                   \
  X(VariableArtificial, 16)         \
  X(BaseTypeDecl, 17)               \
  X(EnumerationType, 18)            \
  X(Enumerator, 19)                 \
  X(SetType, 20)                    \
  X(ConstantWide, 21)               \
  X(BitsetType, 22)                 \
  X(BitMember, 23)                  \
  X(WideIntegerType, 24)            \
  X(InlinedSubroutine, 25)

enum class DwarfCode : std::int32_t {
#define HOLVET_ELF_DWARF_CODE_ENUM(name, code) name = code,
  HOLVET_ELF_DWARF_CODES(HOLVET_ELF_DWARF_CODE_ENUM)
#undef HOLVET_ELF_DWARF_CODE_ENUM
  // The compile unit without functions (no code range); it has no name.
  CompilationUnitWithoutCode = 2,
};
// "DW_CODE_..." ; empty for 2 and for values without a row.
std::string String(DwarfCode c);

#define HOLVET_ELF_DWARF_TAGS(X)               \
  X(ArrayType, 0x01, "DW_TAG_array_type")       \
  X(EnumerationType, 0x04, "DW_TAG_enumeration_type") \
  X(FormalParameter, 0x05, "DW_TAG_formal_parameter") \
  X(Member, 0x0d, "DW_TAG_member")              \
  X(PointerType, 0x0f, "DW_TAG_pointer_type")   \
  X(CompileUnit, 0x11, "DW_TAG_compile_unit")   \
  X(StructureType, 0x13, "DW_TAG_structure_type") \
  X(InlinedSubroutine, 0x1d, "DW_TAG_inlined_subroutine") \
  X(SetType, 0x20, "DW_TAG_set_type")           \
  X(SubrangeType, 0x21, "DW_TAG_subrange_type") \
  X(BaseType, 0x24, "DW_TAG_base_type")         \
  X(Constant, 0x27, "DW_TAG_constant")          \
  X(Enumerator, 0x28, "DW_TAG_enumerator")      \
  X(Subprogram, 0x2e, "DW_TAG_subprogram")      \
  X(Variable, 0x34, "DW_TAG_variable")

#define HOLVET_ELF_DWARF_ATTRIBUTES(X)                      \
  X(Location, 0x02, "DW_AT_location")                       \
  X(Name, 0x03, "DW_AT_name")                               \
  X(ByteSize, 0x0b, "DW_AT_byte_size")                      \
  X(BitSize, 0x0d, "DW_AT_bit_size")                        \
  X(StmtList, 0x10, "DW_AT_stmt_list")                      \
  X(LowPc, 0x11, "DW_AT_low_pc")                            \
  X(HighPc, 0x12, "DW_AT_high_pc")                          \
  X(Language, 0x13, "DW_AT_language")                       \
  X(CompDir, 0x1b, "DW_AT_comp_dir")                        \
  X(ConstValue, 0x1c, "DW_AT_const_value")                  \
  X(LowerBound, 0x22, "DW_AT_lower_bound")                  \
  X(Producer, 0x25, "DW_AT_producer")                       \
  X(UpperBound, 0x2f, "DW_AT_upper_bound")                  \
  X(AbstractOrigin, 0x31, "DW_AT_abstract_origin")          \
  X(Artificial, 0x34, "DW_AT_artificial")                   \
  X(DataMemberLocation, 0x38, "DW_AT_data_member_location") \
  X(DeclColumn, 0x39, "DW_AT_decl_column")                  \
  X(DeclFile, 0x3a, "DW_AT_decl_file")                      \
  X(DeclLine, 0x3b, "DW_AT_decl_line")                      \
  X(Encoding, 0x3e, "DW_AT_encoding")                       \
  X(External, 0x3f, "DW_AT_external")                       \
  X(FrameBase, 0x40, "DW_AT_frame_base")                    \
  X(Type, 0x49, "DW_AT_type")                               \
  X(ByteStride, 0x51, "DW_AT_byte_stride")                  \
  X(CallColumn, 0x57, "DW_AT_call_column")                  \
  X(CallFile, 0x58, "DW_AT_call_file")                      \
  X(CallLine, 0x59, "DW_AT_call_line")                      \
  X(MainSubprogram, 0x6a, "DW_AT_main_subprogram")          \
  X(DataBitOffset, 0x6b, "DW_AT_data_bit_offset")           \
  X(LinkageName, 0x6e, "DW_AT_linkage_name")

#define HOLVET_ELF_DWARF_FORMS(X)                  \
  X(Addr, 0x01, "DW_FORM_addr")                    \
  X(Data2, 0x05, "DW_FORM_data2")                  \
  X(Data4, 0x06, "DW_FORM_data4")                  \
  X(Data8, 0x07, "DW_FORM_data8")                  \
  X(Data1, 0x0b, "DW_FORM_data1")                  \
  X(Flag, 0x0c, "DW_FORM_flag")                    \
  X(Sdata, 0x0d, "DW_FORM_sdata")                  \
  X(Strp, 0x0e, "DW_FORM_strp")                    \
  X(Udata, 0x0f, "DW_FORM_udata")                  \
  X(Ref4, 0x13, "DW_FORM_ref4")                    \
  X(SecOffset, 0x17, "DW_FORM_sec_offset")         \
  X(Exprloc, 0x18, "DW_FORM_exprloc")              \
  X(FlagPresent, 0x19, "DW_FORM_flag_present")

#define HOLVET_ELF_DWARF_ENUM_ROW(name, code, text) name = code,
enum class DwarfTag : std::int32_t { None = 0, HOLVET_ELF_DWARF_TAGS(HOLVET_ELF_DWARF_ENUM_ROW) };
enum class DwarfAttribute : std::int32_t { None = 0, HOLVET_ELF_DWARF_ATTRIBUTES(HOLVET_ELF_DWARF_ENUM_ROW) };
enum class DwarfForm : std::int32_t { None = 0, HOLVET_ELF_DWARF_FORMS(HOLVET_ELF_DWARF_ENUM_ROW) };
#undef HOLVET_ELF_DWARF_ENUM_ROW
// The standard's names; empty for values without a row.
std::string String(DwarfTag t);
std::string String(DwarfAttribute a);
std::string String(DwarfForm f);

enum class DwarfUnitType : std::int32_t {
  Compile = 1,
  Type = 2,
  Partial = 3,
  Skeleton = 4,
  SplitCompile = 5,
  SplitType = 6,
};
std::string String(DwarfUnitType u);

enum class DwarfAttributeEncoding : std::int32_t {
  None = 0,
  Boolean = 0x02,
  Float = 0x04,
  Signed = 0x05,
  Unsigned = 0x07,
  Utf = 0x10,
};
std::string String(DwarfAttributeEncoding e);
// The base-type encoding of a primitive; 0 for a primitive without one.
DwarfAttributeEncoding ToDwarfAttributeEncoding(ostel::typesystem::PrimitiveDataType p);

// One .debug_str entry. The label is a complete label line with its colon (".str_producer:").
struct StringItem {
  std::string Label;
  DirectiveKind Directive = DirectiveKind::String;
  std::string Operand;
  // The label padded to 30, the word padded to 10, the operand escaped in double quotes.
  std::string String() const;
  // Appends the text of String.
  void AppendTo(std::string& out) const;
  // About the length of that text (exact unless the operand needs escapes).
  std::size_t TextSizeHint() const { return std::max<std::size_t>(Label.size(), 30) + 10 + Operand.size() + 2; }
  ostel::support::Json ExportJson() const;
};

struct AttributeForm {
  DwarfAttribute Attribute{};
  DwarfForm Form{};
  std::string String() const;
  ostel::support::Json ExportJson() const;
};

// One attribute value: the data directive that emits it and the operand, spelled by its type.
struct AttributeItem {
  DirectiveKind Directive{};
  Value Operand;
  std::string String() const;
  // Appends the text of String.
  void AppendTo(std::string& out) const;
  ostel::support::Json ExportJson() const;
};

struct AbbreviationEntry {
  DwarfCode Code{};
  DwarfTag Tag{};
  bool HasChildren = false;
  std::vector<AttributeForm> Attributes;
  std::string String() const;
  // Appends the text of String.
  void AppendTo(std::string& out) const;
  ostel::support::Json ExportJson() const;
};

// One information entry; the label is a complete label line (".Ldie_main:") or empty, and code
// -1 prints no code line.
struct DebuggingInformationEntry {
  std::string Label;
  DwarfCode Code{};
  std::vector<AttributeItem> Attributes;
  std::string String() const;
  // Appends the text of String.
  void AppendTo(std::string& out) const;
  // About the length of that text: the code line and a line of common length per attribute.
  std::size_t TextSizeHint() const { return Label.size() + 48 + 36 * Attributes.size(); }
  ostel::support::Json ExportJson() const;
};

// The same text composed from the parts one by one, for a writer that keeps no list of items:
// Begin (a line feed first when asked, the label's line when there is a label, the code's line
// when the code prints one), each item's line (all but the first after a line feed), then
// AppendTo. The lines are composed in place, so a line costs no growth checks of a text.
class EntryText {
 public:
  void Begin(bool separated, std::initializer_list<std::string_view> label, DwarfCode code);
  void Item(DirectiveKind directive, const Value& operand);
  // Items of one word whose operands are numbers.
  void Items(DirectiveKind directive, std::initializer_list<std::int64_t> numbers);
  // An item whose operand is a text, given in pieces.
  void Item(DirectiveKind directive, std::initializer_list<std::string_view> text);
  // Appends the entry's text and makes ready for the next.
  void AppendTo(std::string& out);

 private:
  // Room for n more bytes at p_, or null when the buffer cannot give it: then what it holds went
  // to spill_, which takes the line instead.
  char* room(std::size_t n);
  // Starts an item's line.
  char* lead(std::size_t n);
  char buffer_[2048];
  char* p_ = buffer_;
  std::string spill_;
  bool lead_ = true;
};

StringItem NewStringItem(std::string label, std::string operand);
AttributeForm NewAttributeForm(DwarfAttribute attribute, DwarfForm form);
AttributeItem NewAttributeItem(DirectiveKind directive, Value operand);
AbbreviationEntry NewAbbreviationEntry(DwarfCode code, DwarfTag tag, bool hasChildren, std::vector<AttributeForm> forms);
DebuggingInformationEntry NewDebuggingInformationEntry(std::string label, DwarfCode code,
                                                       std::vector<AttributeItem> items);

// Letters and digits stay, so do "$" and "_"; "." becomes "$"; every other code point and every
// byte that is not valid UTF-8 becomes "_". Not one-to-one: the debug unit keeps labels unique.
std::string toLabelSafeName(std::string_view name);
// The same into a text of the caller's, which keeps its memory.
void AssignLabelSafeName(std::string& out, std::string_view name);

std::string ToDebuggingInformationEntryLabel(std::string_view name);  // .Ldie_<safe>:
std::string ToSubprogramEntryLabel(std::string_view name);            // .Ldie_subprogram_<safe>:
std::string ToStringItemLabel(std::string_view name);                 // .str_<safe>:
std::string ToStringItemReference(std::string_view name);             // .str_<safe>
std::string ToNameSourceLabel(std::string_view name);                 // .str_src.<safe>:
std::string ToNameSourceReference(std::string_view name);             // .str_src.<safe>
// (label - .Ldebug_info_start)
std::string ToRelativeReference(std::string_view label);
// end - start - 4
std::string ToSectionLength(std::string_view endLabel, std::string_view startLabel);
// end - start
std::string ToFunctionLength(std::string_view endLabel, std::string_view startLabel);

ByteList EncodeUleb128(std::uint64_t value);
ByteList EncodeSleb128(std::int64_t value);

// DW_FORM_exprloc values: the expression's length as ULEB128, then the expression.
ByteList ToFrameBaseRegisterExpressionLocation(std::int64_t offset, std::int64_t base);
ByteList ToFrameBaseDereferencedExpressionLocation(std::int64_t offset, std::int64_t base);
ByteList ToRegisterExpressionLocation(std::uint64_t reg);
ByteList ToRegisterDereferencedExpressionLocation(std::uint64_t reg);
ByteList ToAbsoluteAddressExpressionLocation(std::uint64_t address);

}  // namespace holvet::emitter::elf
