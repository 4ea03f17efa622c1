// The line formatters of the text listing, the text forms of addresses, quadruples and
// instructions, and the unit's listing.
#include <string_view>

#include "ostel/errors/errors.h"
#include "ostel/support/format.h"
#include "quarvel/intermediate/failures.h"
#include "quarvel/intermediate/unit_impl.h"

namespace quarvel::intermediate {

namespace {

using ostel::errors::Component;
using ostel::errors::Severity;

// Text is appended piece by piece to one string that the caller owns: small writers add a type, an
// address, a literal or a label, and formatQuarvelInstruction chooses among them by the layout
// that Describe gives for the operation. The Format functions and String methods wrap these
// writers and return a fresh string. Print runs the unit's instructions through the same writers,
// holds Argument instructions back until a call has been written, and sends the text to the stream
// through ListingWriter. A failing stream comes back as an Error, and nullptr means success.
constexpr std::string_view kIndent = "    ";

void WriteType(std::string& out, const TypeDescriptor* type) {
  if (type == nullptr) {
    out += "<nil>";
  } else {
    out += type->String();
  }
}

// The segments follow the name with no separator: field a, an array element, then field b give
// ".a[].b". A field segment without a field pointer still leaves its dot, and a dereference leaves
// no mark.
void writeQuarvelProjection(std::string& out, const AddressProjection& projection) {
  for (const AddressProjectionSegment& segment : projection.Segments) {
    switch (segment.Kind) {
      case AddressProjectionSegmentKind::Field:
        out += '.';
        if (segment.Field) out += segment.Field->FieldName;
        break;
      case AddressProjectionSegmentKind::ArrayElement:
        out += "[]";
        break;
      case AddressProjectionSegmentKind::Dereference:
        break;
    }
  }
}

void writeQuarvelAddressName(std::string& out, const Address& address) {
  out += address.Name;
  if (address.Projection) writeQuarvelProjection(out, *address.Projection);
}

// Depth 0 adds nothing, 2 adds "^2" and -1 adds "^-1".
void writeQuarvelDepthDifference(std::string& out, std::int64_t depth) {
  if (depth == 0) return;
  out += '^';
  out += std::to_string(depth);
}

// A null or empty address writes nothing, but separators are the caller's, so a layout's ", "
// still appears around the gap. An indirect address p with field x, type T and depth difference 1
// reads "indirect p.x:T^1".
void formatQuarvelAddress(std::string& out, const Address* address) {
  if (address == nullptr || address->IsEmpty()) return;
  if (address->Modifier == MemoryModifier::Address) {
    out += "address ";
  } else if (address->Modifier == MemoryModifier::Indirect) {
    out += "indirect ";
  }
  writeQuarvelAddressName(out, *address);
  out += ':';
  const TypeDescriptor* type = address->DataType;
  // A projected address shows the type of the part it reaches. When that leaf type is missing or
  // unknown, the type of the whole address stands in.
  if (address->Projection && address->Projection->LeafDataType && !address->Projection->LeafDataType->IsUnknown()) {
    type = address->Projection->LeafDataType;
  }
  WriteType(out, type);
  writeQuarvelDepthDifference(out, address->DepthDifference);
}

// Shows the operand's value, where formatQuarvelAddress shows its name.
void formatQuarvelLiteral(std::string& out, const Address* address) {
  if (address == nullptr) return;
  // Text goes through Quote, which keeps the text 12 distinct from the number 12.
  if (const std::string* text = address->Value.Text()) {
    out += ostel::support::Quote(*text);
  } else {
    out += address->Value.String();
  }
  out += ':';
  WriteType(out, address->DataType);
}

void formatQuarvelLabelReference(std::string& out, const Address* address) {
  if (address == nullptr || address->Value.IsNil()) return;
  out += '@';
  out += address->Value.String();
}

// Labels L1 and L2 give " <@L1, @L2>". The leading space is written here, so a line without labels
// gets no trailing blank.
void writeQuarvelInternalLabels(std::string& out, const Instruction& instruction) {
  if (instruction.InternalLabels.empty()) return;
  out += " <";
  for (std::size_t i = 0; i < instruction.InternalLabels.size(); ++i) {
    if (i > 0) out += ", ";
    out += '@';
    out += instruction.InternalLabels[i];
  }
  out += '>';
}

// Zero counts as having no value id; 7 gives " #7".
void writeQuarvelValueId(std::string& out, std::int64_t valueId) {
  if (valueId == 0) return;
  out += " #";
  out += std::to_string(valueId);
}

// Appends the instruction's line (no source comment, no line break).
void formatQuarvelInstruction(std::string& out, const Instruction& instruction) {
  const Quadruple& q = instruction.Quadruple;
  // Describe may yield null. The name is then empty and the layout NameOnly, so the line holds the
  // indent and whatever labels and value id follow.
  const OperationInfo* info = Describe(q.Operation);
  std::string_view name = info ? info->Name : std::string_view();
  ListingLayout layout = info ? info->Layout : ListingLayout::NameOnly;

  // These helpers append to out at the moment they are called, so the order of calls in each case
  // below is the order of the text.
  auto r = [&] { formatQuarvelAddress(out, q.Result); };
  auto a1 = [&] { formatQuarvelAddress(out, q.Arg1); };
  auto a2 = [&] { formatQuarvelAddress(out, q.Arg2); };
  auto assigned = [&] {  // "R = N"
    out += kIndent;
    r();
    out += " = ";
    out += name;
  };
  auto plain = [&] {  // "N"
    out += kIndent;
    out += name;
  };

  switch (layout) {
    case ListingLayout::Binary:
    case ListingLayout::LoadArrayElement:
    case ListingLayout::BitTestOne:
      assigned();
      out += ' ';
      a1();
      out += ", ";
      a2();
      break;
    case ListingLayout::Unary:
    case ListingLayout::LoadVariable:
      assigned();
      out += ' ';
      a1();
      break;
    // The value comes first and the destination, held in Result, comes last, with no "R =" in
    // front.
    case ListingLayout::StoreVariable:
      plain();
      out += ' ';
      a1();
      out += ", ";
      r();
      break;
    case ListingLayout::CopyLiteral:
      assigned();
      out += ' ';
      formatQuarvelLiteral(out, q.Arg1);
      break;
    case ListingLayout::StoreArrayElement:
    case ListingLayout::BitSetRange:
    case ListingLayout::BitStoreOne:
      plain();
      out += ' ';
      a1();
      out += ", ";
      a2();
      out += ", ";
      r();
      break;
    case ListingLayout::BitClearAll:
      assigned();
      break;
    case ListingLayout::BitSetOne:
      plain();
      out += ' ';
      a1();
      out += ", ";
      a2();
      break;
    // Result is no destination in this layout: it carries a literal and is printed last as one.
    case ListingLayout::RegisterActivationTyped:
      plain();
      out += ' ';
      a1();
      out += ", ";
      a2();
      out += ", ";
      formatQuarvelLiteral(out, q.Result);
      break;
    case ListingLayout::RegisterProgramTyped:
      plain();
      out += ' ';
      a1();
      out += ", ";
      formatQuarvelLiteral(out, q.Arg2);
      break;
    case ListingLayout::NilCheck:
    case ListingLayout::Argument:
    case ListingLayout::JumpTable:
      plain();
      out += ' ';
      a1();
      break;
    case ListingLayout::BoundsCheck:
      plain();
      out += ' ';
      a1();
      out += ", ";
      // A bound in a temporary is shown by name. Any other Arg2 is shown by value, and a null one
      // leaves nothing after the comma.
      if (q.Arg2 && q.Arg2->Variant == Variant::Temporary) {
        a2();
      } else {
        formatQuarvelLiteral(out, q.Arg2);
      }
      break;
    case ListingLayout::LoadDynamicArrayField:
      assigned();
      out += ' ';
      a1();
      out += ", ";
      formatQuarvelLiteral(out, q.Arg2);
      break;
    // The jump's target is held in Result, as it is for ConditionalJump and BranchTarget.
    case ListingLayout::Jump:
      plain();
      out += ' ';
      formatQuarvelLabelReference(out, q.Result);
      break;
    case ListingLayout::ConditionalJump:
      plain();
      out += ' ';
      a1();
      out += ", ";
      formatQuarvelLabelReference(out, q.Result);
      break;
    // Written without the indent so that labels start at the left margin: label L1 gives "@L1:",
    // and a missing Result gives "@<nil>:".
    case ListingLayout::BranchTarget:
      out += '@';
      out += q.Result ? q.Result->Value.String() : std::string("<nil>");
      out += ':';
      break;
    case ListingLayout::Call:
      plain();
      out += ' ';
      formatQuarvelLabelReference(out, q.Arg1);
      out += ", ";
      formatQuarvelLiteral(out, q.Arg2);
      // The third part is optional, so its comma is written only together with it. Result is shown
      // here as a label, not as a named address.
      if (q.Result && !q.Result->IsEmpty()) {
        out += ", ";
        formatQuarvelLabelReference(out, q.Result);
      }
      break;
    case ListingLayout::LoadReturnVariable:
      plain();
      out += ' ';
      formatQuarvelLabelReference(out, q.Arg1);
      out += ", ";
      a2();
      break;
    case ListingLayout::StoreReturnVariable:
      assigned();
      out += ' ';
      formatQuarvelLabelReference(out, q.Arg1);
      break;
    case ListingLayout::Prologue:
      plain();
      out += ' ';
      formatQuarvelLabelReference(out, q.Arg1);
      out += ", ";
      // Only the bare value is written, without the ":type" that formatQuarvelLiteral would add.
      out += q.Arg2 ? q.Arg2->Value.String() : std::string("<nil>");
      break;
    case ListingLayout::Epilogue:
      plain();
      out += ' ';
      formatQuarvelLabelReference(out, q.Arg1);
      break;
    case ListingLayout::Phi:
      assigned();
      out += ' ';
      // Inputs come from the instruction's own list, not from Arg1 and Arg2. Values a and b of
      // type T from predecessors 1 and 2 read "1: a:T, 2: b:T".
      for (std::size_t i = 0; i < instruction.PhiInputs.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(instruction.PhiInputs[i].Predecessor);
        out += ": ";
        formatQuarvelAddress(out, instruction.PhiInputs[i].Value);
      }
      break;
    case ListingLayout::CallIndirect:
      plain();
      out += ' ';
      a1();
      out += ", ";
      formatQuarvelLabelReference(out, q.Arg2);
      break;
    case ListingLayout::NameOnly:
      plain();
      break;
  }
  // These follow every layout, branch targets included.
  writeQuarvelInternalLabels(out, instruction);
  writeQuarvelValueId(out, instruction.ValueId);
}

// Nine spaces, against the usual four, set an argument beneath its call. The value id is not shown
// on this line.
void formatQuarvelPostfixArgument(std::string& out, const Instruction& instruction) {
  out += "         ";
  out += String(instruction.Quadruple.Operation);
  out += ' ';
  formatQuarvelAddress(out, instruction.Quadruple.Arg1);
  writeQuarvelInternalLabels(out, instruction);
}

// Takes over the cause and wraps it, so that each failure of Print carries the same kExportFailed
// code.
Error ExportFailure(Error cause) {
  return ostel::errors::NewGeneralError(Component::Intermediate, Failures(), Severity::Error, kExportFailed,
                                        std::move(cause));
}

// Collects the listing and hands it to the writer in large pieces.
class ListingWriter {
 public:
  // Room for twice the flush size (131072 bytes) means a buffer just under the threshold can
  // usually take the next lines without growing.
  explicit ListingWriter(std::ostream& writer) : writer_(writer) { buffer_.reserve(kFlushSize * 2); }
  std::string& Buffer() { return buffer_; }
  // Writes what is collected once enough has gathered (always when forced); false when the writer
  // failed.
  bool Flush(bool force) {
    // Below 65536 bytes an unforced call returns true without looking at the stream, so an earlier
    // stream error surfaces only at a later write.
    if (!force && buffer_.size() < kFlushSize) return true;
    writer_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    // The string is emptied, not replaced, so the reference handed out by Buffer stays usable
    // after a flush.
    buffer_.clear();
    if (force) writer_.flush();
    return static_cast<bool>(writer_);
  }

 private:
  static constexpr std::size_t kFlushSize = 1 << 16;
  std::ostream& writer_;
  std::string buffer_;
};

}  // namespace

std::string FormatQuarvelAddress(const Address* address) {
  std::string out;
  formatQuarvelAddress(out, address);
  return out;
}

std::string FormatQuarvelInstruction(const Instruction* instruction) {
  std::string out;
  if (instruction != nullptr) formatQuarvelInstruction(out, *instruction);
  return out;
}

std::string FormatQuarvelPostfixArgument(const Instruction* instruction) {
  std::string out;
  if (instruction != nullptr) formatQuarvelPostfixArgument(out, *instruction);
  return out;
}

std::string Address::String() const { return FormatQuarvelAddress(this); }

std::string Instruction::String() const { return FormatQuarvelInstruction(this); }

std::string Quadruple::String() const {
  // The formatter works on instructions, so the quadruple is copied into an otherwise default one.
  Instruction bare;
  bare.Quadruple = *this;
  return FormatQuarvelInstruction(&bare);
}

Error intermediateCodeUnit::Print(std::ostream& writer) const {
  if (!writer) return ExportFailure(ostel::support::NewError("the listing's writer is not ready for output"));
  ListingWriter listing(writer);
  std::string& out = listing.Buffer();
  // Starting from something other than Epilogue keeps a blank line from appearing above the first
  // label.
  Operation previous = Operation::BranchTarget;
  std::vector<const Instruction*> pending;
  std::int64_t lastCommentedLine = 0;
  for (const Instruction* instruction : Instructions_) {
    if (instruction == nullptr) continue;
    Operation operation = instruction->Quadruple.Operation;
    // Arguments precede their call in the unit but are listed below it. Skipping the rest of the
    // loop also leaves previous unchanged and writes no source comment for them.
    if (operation == Operation::Argument) {
      pending.push_back(instruction);
      continue;
    }
    // A blank line separates an epilogue from the label that comes next.
    if (operation == Operation::BranchTarget && previous == Operation::Epilogue) out += '\n';
    // Labels take no source comment, so the comment lands under the label, directly above the
    // first instruction it describes.
    if (resolver_ != nullptr && operation != Operation::BranchTarget) {
      SourceLineInfo line = resolver_->SourceLine(instruction->TokenStreamIndex);
      if (line.Found && line.Line != lastCommentedLine) {
        lastCommentedLine = line.Line;
        out += ostel::support::Format("%v%v %v\n", kIndent, "//", line.Text);
      }
    }
    formatQuarvelInstruction(out, *instruction);
    out += '\n';
    if (operation == Operation::Call || operation == Operation::CallRuntime || operation == Operation::CallIndirect) {
      // Two arguments followed by a call give the call's line, then the two argument lines in
      // their original order.
      for (const Instruction* argument : pending) {
        formatQuarvelPostfixArgument(out, *argument);
        out += '\n';
      }
      // Without this the next call would list these arguments again.
      pending.clear();
    }
    previous = operation;
    // Checked once an instruction and its arguments are complete, so a failed write ends the
    // listing early.
    if (!listing.Flush(false)) return ExportFailure(ostel::support::NewError("write of the listing failed"));
  }
  // Forced, because the remaining text is usually below the threshold and would otherwise stay in
  // the buffer.
  if (!listing.Flush(true)) return ExportFailure(ostel::support::NewError("write of the listing failed"));
  return nullptr;
}

}  // namespace quarvel::intermediate
