// The debug-information registry of one compilation unit, as the back end reads it: the
// functions with their constants, parameters and variables, the data types, the supplement
// source files and the line and column of any token. Every lookup reports refusal by a false
// flag, never by an error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/vocabulary.h"
#include "quarvel/intermediate/code.h"

namespace holvet::debugging {

using ostel::typesystem::ParameterPassingMode;
using ostel::typesystem::TypeDescriptor;

// A declaration's source name, its function names and its register are views: the registry keeps
// their texts, alive as long as any of its declarations. A description made elsewhere must view
// texts that outlive it.
struct ConstantDescription {
  std::string ConstantName;
  std::string_view ConstantNameSource;
  std::string_view FunctionName;
  std::string_view FunctionNameSource;
  // The read-only data label of the constant's value (string literals).
  std::string LiteralDataLabel;
  const TypeDescriptor* DataType = nullptr;
  quarvel::intermediate::Value Value;
  std::int64_t TokenStreamIndex = -1;
};

struct ParameterDescription {
  // The name a location update finds and the location it writes come first and together, so that
  // an update touches as few lines of the description as it can.
  std::string ParameterName;
  // The home register, or the base register of the frame slot.
  std::string_view Register;
  // Frame offset from that base register.
  std::int64_t Offset = 0;
  bool InRegister = false;
  ParameterPassingMode PassingMode = ParameterPassingMode::ByValue;
  const TypeDescriptor* DataType = nullptr;
  std::int64_t TokenStreamIndex = -1;
  std::string_view ParameterNameSource;
  std::string_view FunctionName;
  std::string_view FunctionNameSource;
};

struct VariableDescription {
  // As for parameters: the name and the location first.
  std::string VariableName;
  std::string_view Register;
  std::int64_t Offset = 0;
  bool InRegister = false;
  bool Absolute = false;
  bool ReturnVariable = false;
  std::uint64_t AbsoluteAddress = 0;
  const TypeDescriptor* DataType = nullptr;
  std::int64_t TokenStreamIndex = -1;
  std::string_view VariableNameSource;
  std::string_view FunctionName;
  std::string_view FunctionNameSource;
};

using ConstantDescriptionPtr = std::shared_ptr<ConstantDescription>;
using ParameterDescriptionPtr = std::shared_ptr<ParameterDescription>;
using VariableDescriptionPtr = std::shared_ptr<VariableDescription>;

struct FunctionDescription {
  // The intermediate-code (linkage) name.
  std::string FunctionName;
  // The name as written in the source.
  std::string FunctionNameSource;
  bool GlobalSymbol = false;
  bool EntryPoint = false;
  // The function type itself.
  const TypeDescriptor* DataType = nullptr;
  std::vector<ConstantDescriptionPtr> Constants;
  std::vector<ParameterDescriptionPtr> Parameters;
  std::vector<VariableDescriptionPtr> Variables;
  std::int64_t TokenStreamIndex = -1;
  // 0 and 1 are the unit's own file; supplement files count from 2.
  std::int64_t FileIdentifier = 0;
};
using FunctionDescriptionPtr = std::shared_ptr<FunctionDescription>;

struct SupplementFile {
  std::int64_t Identifier = 0;
  std::string Name;
};

// The registry's table. A copy shares the descriptions (they are pointers) with the registry.
struct DebugStringTable {
  std::string CompilationUnit;
  std::string CompilationDirectory;
  std::string Producer;
  // The name of the built-in string type.
  std::string String;
  bool Optimized = false;
  std::vector<FunctionDescriptionPtr> Functions;
  std::vector<ConstantDescriptionPtr> Constants;
  std::vector<ParameterDescriptionPtr> Parameters;
  std::vector<VariableDescriptionPtr> Variables;
  // One canonical descriptor per type text; a type's components come before it.
  std::vector<const TypeDescriptor*> DataTypes;
  std::map<std::string, std::int64_t> UserDefinedTypeIndices;
  std::map<std::string, std::map<std::string, std::int64_t>> StructureFieldIndices;
  std::vector<SupplementFile> SupplementFiles;

  // The first data type whose text is the name, or none.
  const TypeDescriptor* FindDataType(const std::string& name) const {
    for (const TypeDescriptor* t : DataTypes) {
      if (t && t->String() == name) return t;
    }
    return nullptr;
  }
  std::pair<std::int64_t, bool> FindDataTypeTokenStreamIndex(const std::string& name) const {
    auto it = UserDefinedTypeIndices.find(name);
    if (it == UserDefinedTypeIndices.end()) return {0, false};
    return {it->second, true};
  }
  std::pair<std::int64_t, bool> FindFieldTokenStreamIndex(const std::string& structureName,
                                                          const std::string& fieldName) const {
    auto outer = StructureFieldIndices.find(structureName);
    if (outer == StructureFieldIndices.end()) return {0, false};
    auto inner = outer->second.find(fieldName);
    if (inner == outer->second.end()) return {0, false};
    return {inner->second, true};
  }
};

// Line, column, the text of the source line and whether the token was found.
struct SourceCodeContext {
  std::int64_t Line = 0;
  std::int64_t Column = 0;
  std::string SourceLine;
  bool Found = false;
};

// The same with the line's text lent: a view into the token stream, valid as long as the registry.
struct SourceCodeLine {
  std::int64_t Line = 0;
  std::int64_t Column = 0;
  std::string_view SourceLine;
  bool Found = false;
};

// Line, column and whether the token was found.
struct SourceCodePosition {
  std::int64_t Line = 0;
  std::int64_t Column = 0;
  bool Found = false;
};

// The operations of the registry the back end uses.
class DebugInformation {
 public:
  virtual ~DebugInformation() = default;
  // The active file becomes 1, then the function's file when it is registered and above 1.
  virtual void ActivateFunctionFile(const std::string& functionName) = 0;
  // The active file; every value below 2 is given as 1.
  virtual std::int64_t ActiveFile() const = 0;
  virtual void ResetActiveFile() = 0;
  virtual std::pair<std::int64_t, bool> FunctionTokenStreamIndex(const std::string& functionName) const = 0;
  // Through the active file's token handler.
  virtual SourceCodeContext GetSourceCodeContext(std::int64_t tokenIndex) const = 0;
  // What GetSourceCodeContext gives, the line lent instead of copied (a row of the line table is
  // made per instruction, and most carry their source line as a comment). False when the
  // registry cannot lend it; the caller then asks GetSourceCodeContext.
  virtual bool LendSourceCodeContext(std::int64_t tokenIndex, SourceCodeLine& context) const {
    (void)tokenIndex;
    (void)context;
    return false;
  }
  virtual SourceCodePosition GetSourceCodePosition(std::int64_t tokenIndex) const = 0;
  // Through the named file's token handler.
  virtual SourceCodePosition GetSourceCodePositionIn(std::int64_t fileIdentifier, std::int64_t tokenIndex) const = 0;
  virtual DebugStringTable GetDebugStringTable() const = 0;
  // The table itself, for readers that only look and are done before the registry changes; none
  // from a registry that only gives copies. It spares copying a pointer per description.
  virtual const DebugStringTable* LiveDebugStringTable() const { return nullptr; }
};

}  // namespace holvet::debugging
