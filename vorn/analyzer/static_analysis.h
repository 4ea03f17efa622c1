// The analysis state of one pass over one unit, and the visitor of passes 1 to 4: every check of
// the analyzer is a method of `staticAnalysis`. The methods live in source files by area:
//   analysis.cpp      the entry, the pass sequence and the post-deep steps
//   report.cpp        the three reporting operations
//   visits.cpp        the visits of the node kinds whose checks do not exist yet
//   passes.cpp        the declaration passes over blocks
//   resolution.cpp    resolution states and type names
//   protection.cpp    declaration protection, with the frame a for statement keeps over its body
//   representability.cpp, ordinal.cpp, evaluator.cpp   literals, ordinal verdicts, constants
//   type_expressions.cpp   record and array type expressions and what the type visits share
//   ordinal_types.cpp      set, bit-level, subrange, enum, error-domain and file type expressions
//   declarations.cpp       data-type and variable declarations
//   uses.cpp               identifier and literal uses
//   imports.cpp, qualified_names.cpp   import declarations and qualified names
//   constant_declarations.cpp          constant declarations
//   functions.cpp, parameters.cpp      routine and signature declarations, parameters
//   set_constructors.cpp, aggregate_literals.cpp   contextual constructors and literals
//   wide_literals.cpp, regex_literals.cpp          compile-time integers, wide and regex literals
//   allocations.cpp, region_owners.cpp             allocations, 'until' owners and region marks
//   assignments.cpp, views.cpp, pointer_returns.cpp, borrows.cpp   assignments and views
//   control_statements.cpp, loops.cpp, case_statements.cpp, dispose_defer.cpp         statements
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "ostel/platform/platform.h"
#include "ostel/support/format.h"
#include "ostel/support/identity_table.h"
#include "ostel/token/handler.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/placeholder.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/messages.h"
#include "vorn/ast/ast.h"

namespace vorn::analyzer {

using ostel::support::Arg;
using ostel::typesystem::TypeDescriptor;

// A type that is missing or failed to resolve: checks that meet one stay silent, since the
// failure behind it has already been reported.
inline bool IsUnknown(const TypeDescriptor* type) { return type == nullptr || type->IsUnknown(); }
// A present type of that kind.
inline bool IsKind(const TypeDescriptor* type, ostel::typesystem::DataTypeKind kind) {
  return type != nullptr && type->Kind() == kind;
}
// The type as a routine type, or none. Only the routine kinds are function types, so the kind
// answers without a dynamic cast.
inline const ostel::typesystem::FunctionTypeDescriptor* RoutineType(const TypeDescriptor* type) {
  using ostel::typesystem::DataTypeKind;
  if (type == nullptr || (type->Kind() != DataTypeKind::Function && type->Kind() != DataTypeKind::Procedure)) {
    return nullptr;
  }
  return static_cast<const ostel::typesystem::FunctionTypeDescriptor*>(type);
}

// One argument of a diagnostic: a value printed in its default form, or a data type, which the
// reporting operations may show differently from its own print form.
struct DiagnosticValue {
  DiagnosticValue(const TypeDescriptor* type);  // NOLINT: a type argument
  // Pointers to any descriptor class take the type constructor, never Arg's boolean reading.
  template <class T>
    requires(std::constructible_from<Arg, T> && !std::is_convertible_v<T, const TypeDescriptor*>)
  DiagnosticValue(T&& value) : Value(std::forward<T>(value)) {}  // NOLINT: any printable value

  Arg Value;
  const TypeDescriptor* Type = nullptr;
};
using DiagnosticValues = std::vector<DiagnosticValue>;

// What an expression does to a declaration.
enum class declarationEffectKind : std::int32_t {
  None = 0,
  AssignWhole = 1,
  AssignPart = 2,
  TakeAddress = 3,
  MutableExposure = 4,
};
using declarationProtectionRule = std::uint64_t;
inline constexpr declarationProtectionRule kAllProtectionRules = 15;
enum class declarationProtectionReason : std::int32_t {
  ConstantParameter = 0,
  ForControlVariable = 1,
  ConformantBound = 2,
};

struct declarationProtectionPolicy {
  ast::Declaration* Declaration = nullptr;
  declarationProtectionRule Rules = 0;
  declarationProtectionReason Reason = declarationProtectionReason::ConstantParameter;
};

// A place split into its root declaration and its access steps.
struct declarationAccessPath {
  ast::Declaration* Root = nullptr;
  ast::ExpressionAccessPath Path;
};

struct declarationEffect {
  declarationEffectKind Kind = declarationEffectKind::None;
  declarationAccessPath Access;
  ast::Node* Node = nullptr;
};

// The rule bit of an effect kind; 0 for a kind without one.
declarationProtectionRule ProtectionRuleOf(declarationEffectKind kind);

// The generic instances requested during one call.
struct instantiationRequest {
  ast::FunctionDeclaration* Template = nullptr;
  std::map<std::string, const TypeDescriptor*> Binding;
};
// Where the findings inside an instance of a library's template are shown: the template's token
// indexes name the library's text, not the unit's, so they stand at the place of the unit that
// asked for the instance (through the instances between, when one library instance asked for
// another), with the instance named.
struct libraryInstanceOrigin {
  // The token index in the unit's own stream.
  std::int64_t At = -1;
  // "math.Abs[float32]", followed by the instances that asked for it ("made for ...").
  std::string Description;
  // The supplement identifier of the template's text (0 when the library's source is not known).
  std::int64_t Supplement = 0;
};
struct instantiationRegistry {
  std::set<std::string> requested;
  std::map<std::string, ast::FunctionDeclaration*> templates;
  std::vector<instantiationRequest> pending;
  // By instance name, for the instances of library templates only.
  std::map<std::string, libraryInstanceOrigin> libraryOrigins;
  // The instance name; a name requested before files nothing.
  std::string request(ast::FunctionDeclaration* function, const std::map<std::string, const TypeDescriptor*>& binding);
};

// The seven values of resolving a declaration's spelled type name. An empty resolution has
// every value unset and every flag false.
struct typeNameResolution {
  // The declaration the name resolved to; none for a built-in type or a made symbol.
  ast::Declaration* declaration = nullptr;
  // The data-type symbol; set whenever `resolved` is.
  ast::SymbolRef symbol;
  bool resolved = false;
  // The name did not resolve in pass 1: the caller waits for an import instead of failing.
  bool awaitsImport = false;
  // A pointer whose value type is itself a pointer.
  bool directNestedPointer = false;
  // Set only by the variable and tracked type-name resolvers.
  const TypeDescriptor* refusedStreamElement = nullptr;
  const TypeDescriptor* refusedTrackedInner = nullptr;
  // The spelling was a plain name (no qualifier, no type arguments) found by one lookup from the
  // block: the same lookup finds `declaration` again until a symbol of that name is inserted.
  bool plainLookup = false;
};

// For each function, one flag per parameter: a pointer lent there may rest in outliving storage.
using lentPointerEscapeTable = std::unordered_map<ast::FunctionDeclaration*, std::vector<bool>>;
// The dynamic arrays a function, or any function it calls, grows or replaces, and which of its
// pointer parameters designate arrays it grows itself.
struct containerGrowthSummary {
  std::set<ast::Declaration*> roots;
  std::vector<bool> parameters;
};
using containerGrowthTable = std::unordered_map<ast::FunctionDeclaration*, containerGrowthSummary>;
containerGrowthTable computeContainerGrowths(const std::vector<ast::FunctionDeclaration*>& functions);
// ---- Whole-unit classifications after the deep pass (unit_functions.cpp and the step files) ----
// Every function of the unit except templates, a nested function after the one declaring it, in
// declaration order; the instances that generic calls requested are root declarations.
std::vector<ast::FunctionDeclaration*> collectFunctionDeclarations(ast::Block* block);
// The function a call use names; a call renamed to a generic instance names the instance's clone.
// Signatures, procedure values and templates give none. Most uses name cells: they are told
// apart here, inline, before any call.
std::optional<ast::FunctionDeclaration*> calleeOfFunction(ast::IdentifierUse* use, ast::FunctionDeclaration* function);
inline std::optional<ast::FunctionDeclaration*> calleeDeclaration(ast::IdentifierUse* use) {
  ast::Declaration* declaration = use != nullptr ? use->Declaration() : nullptr;
  if (declaration == nullptr || declaration->Kind() != ast::NodeKind::FunctionDeclaration) return std::nullopt;
  return calleeOfFunction(use, static_cast<ast::FunctionDeclaration*>(declaration));
}
std::optional<ast::FunctionDeclaration*> calleeOfExpression(ast::Expression* expression);
// The routine type of the declaration's symbol; none without a symbol or for another type.
const ostel::typesystem::FunctionTypeDescriptor* routineTypeOf(const ast::Declaration* declaration);
// Identifier uses with arguments, pre-order, not entering nested function bodies.
std::vector<ast::IdentifierUse*> collectCallUses(ast::Node* node);
std::vector<ast::AssignmentStatement*> collectAssignmentStatements(ast::Node* node);
// The unit function whose summary and parameters a call runs with: the instance of a renamed
// generic call, else the declaration's root origin; none for a signature (snapshots.cpp).
ast::FunctionDeclaration* calledFunction(ast::IdentifierUse* call);
// Read-only passing (parameter_modes.cpp).
std::optional<ostel::typesystem::ParameterPassingMode> inferredReadOnlyPassingMode(const TypeDescriptor* type);
std::optional<ast::MemoryOperation*> enclosingAddressTake(ast::IdentifierUse* use);
bool parameterHasMutatingUse(ast::ParameterDeclaration* parameter);
// Shared-effect summaries (shared_effects.cpp). What a function does to a cell outside it, or-ed:
// read, write, reached through a dereference.
using sharedTouchMode = std::uint8_t;
inline constexpr sharedTouchMode kSharedTouchRead = 1;
inline constexpr sharedTouchMode kSharedTouchWrite = 2;
inline constexpr sharedTouchMode kSharedTouchDereference = 4;
// The cells outside a function that it or its callees touch, in order of first touch, each with
// the depth of the block that declares it.
class sharedTouchTable {
 public:
  struct entry {
    ast::Declaration* cell = nullptr;
    sharedTouchMode mode = 0;
    std::int64_t depth = 0;
  };
  // 0 for a cell the function does not touch.
  sharedTouchMode Mode(const ast::Declaration* cell) const;
  // Ors the mode into the cell's entry; true when a bit was added.
  bool Add(ast::Declaration* cell, sharedTouchMode mode, std::int64_t depth);
  const std::vector<entry>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

 private:
  std::vector<entry> entries_;
  std::unordered_map<const ast::Declaration*, std::size_t> positions_;
};
struct sharedEffectSummary {
  sharedTouchTable touches;
  bool touchesImportedGlobals = false;
  bool maySuspend = false;
  bool crossesCBoundary = false;
  bool blockingCBoundary = false;
  bool performsFileTransfer = false;
};
using sharedEffectSummaryTable = std::unordered_map<const ast::FunctionDeclaration*, sharedEffectSummary>;
// A summary for every function of the list, to a fixed point over their calls and schedules;
// when asked, also whether a body holds a 'synchronized' statement or a concurrent block.
class keptBodyUses;
// With `kept`, the bodies' nodes come from there and stay there for the steps after.
sharedEffectSummaryTable computeSharedEffectSummaries(const std::vector<ast::FunctionDeclaration*>& functions,
                                                      bool* sharedFormInBodies = nullptr, keptBodyUses* kept = nullptr);
// The cells that callbacks of the list write, directly or through their callees.
std::set<const ast::Declaration*> collectCallbackWrittenCells(const std::vector<ast::FunctionDeclaration*>& functions,
                                                              const sharedEffectSummaryTable& summaries);
// Every declaration a task or schedule-bound function of the list can name from outside its body.
std::set<const ast::Declaration*> collectSharableCells(const std::vector<ast::FunctionDeclaration*>& functions);
// A task or schedule-bound function, or a 'synchronized' statement or concurrent block anywhere.
bool sharedRegionSubjectExists(const std::vector<ast::FunctionDeclaration*>& functions, ast::Block* root);
bool statementScanFindsSharedForm(ast::Node* node);
// Adds the root identifier use of each place the node writes (an address taken counts).
void registerWriteRoots(ast::Node* node, std::unordered_set<const ast::IdentifierUse*>& written);
// The use is read through a dereference of it, through selections and memory operations on it.
bool useReachesThroughDereference(ast::IdentifierUse* use);
// The operands of a memory or selection operation, and true; none and false for other nodes.
std::pair<std::span<ast::Expression* const>, bool> operationOperands(ast::Node* node);
// The stream a for-in over a stream variable pulls (its name), or "select"; false otherwise.
std::pair<std::string, bool> statementStreamPull(ast::Node* node);
// The name, used from the block, stands for a file-transfer verb imported from "files".
bool filesUnitTransferUse(ast::Block* block, const std::string& name);

// Whether the spelling, after optional "als.", "own." and "ptr." prefixes, is a stream type.
bool isStreamTypeSpelling(const std::string& spelling);
// A spelling without qualifiers ("ptr.", "als.", "own.", "trk.") and without type arguments
// (" of "): its resolution is one lookup of the name itself.
inline bool isPlainTypeSpelling(const std::string& spelling) {
  for (char c : spelling) {
    if (c == '.' || c == ' ') return false;
  }
  return true;
}
// A pointer whose value type is a pointer.
bool isDirectNestedPointerType(const TypeDescriptor* type);

// One row of the device verb table: the kind stamped on a claimed call, the operand count and
// what the device form wants, quoted in its refusals.
struct deviceVerbRule {
  ast::DeviceVerbKind kind = ast::DeviceVerbKind::None;
  std::int64_t arity = 0;
  const char* wants = "";
};
using trackedVerbOperandTest = bool (*)(const TypeDescriptor* type);
// One row of the tape-recorded verb table: one test for every operand, or one per position.
struct trackedVerbRule {
  std::int64_t tag = 0;
  std::int64_t arity = 0;
  trackedVerbOperandTest argument = nullptr;
  std::vector<trackedVerbOperandTest> arguments;
  bool sameShape = false;
  const char* wants = "";
  // The verb folds its operands to one element (a sum, a loss).
  bool reduces = false;
};

class keptBodyUses;

class staticAnalysis final : public ast::Visitor {
 public:
  staticAnalysis() = default;

  // Starts the tree visit of the pass (checks the inputs, declares "main" in pass 1, then visits
  // the root block).
  void Accept();

  // ---- Reporting ---------------------------------------------------------------------------------
  void appendError(Failure code, std::int64_t index, DiagnosticValues arguments = {});
  void appendWarning(Failure code, std::int64_t index, DiagnosticValues arguments = {});
  void appendRemark(Failure code, std::int64_t index, DiagnosticValues arguments = {});
  // Replaces each span type argument by "span of <element type>", in place.
  static DiagnosticValues& sourceFacingDiagnosticValues(DiagnosticValues& arguments);
  // Whether the unit's token handler holds errors or fatal diagnostics.
  bool hasErrors() const;

  // ---- Visits ------------------------------------------------------------------------------------
#define VORN_ANALYZER_VISIT_1(name, iface) void Visit##name(ast::iface* node) override;
#define VORN_ANALYZER_VISIT_0(name, iface)
#define VORN_ANALYZER_VISIT(value, name, display, iface, category, visited) VORN_ANALYZER_VISIT_##visited(name, iface)
  VORN_AST_NODE_KINDS(VORN_ANALYZER_VISIT)
#undef VORN_ANALYZER_VISIT
#undef VORN_ANALYZER_VISIT_0
#undef VORN_ANALYZER_VISIT_1

  // Visits the node's children in order, passing over blocks (a block is reached only through its
  // pass body).
  void visitChildren(ast::Node* node);
  // Visits the node when it is present.
  void visit(ast::Node* node);

  // ---- Declaration passes ------------------------------------------------------------------------
  void runShallowPass(ast::Block* block);
  void runImportAttachPass(ast::Block* block);
  void runResolveDeferredPass(ast::Block* block);
  void runDeepPass(ast::Block* block);
  static std::vector<ast::Declaration*> statementScopeDeclarations(ast::Block* block);
  static bool constantWaitsForUserDefinedTypes(ast::ConstantDeclaration* constant, ast::Block* block);
  void resolveDeferredImportDependentDeclarations(ast::Block* block);
  void resolveDeferredDataTypeDeclarationDefinition(ast::DataTypeDeclaration* declaration);
  void assertNoDeferredImportDeclarations(ast::Block* block);
  // Gives each type parameter of the block's gen section a symbol with its generic descriptor.
  void registerBlockTypeParameters(ast::Block* block);
  // Rewrites each selection `ns.member` of an imported namespace into one use of the qualified
  // name, and gives the root block a view under every qualified name in use (qualified_names.cpp).
  void attachQualifiedUses();
  void materializeQualifiedName(ast::Block* block, const std::set<std::string>& namespaces, const std::string& name,
                                std::int64_t at);
  // (namespace, member, well formed); without a usable dot the namespace is the whole name.
  static std::tuple<std::string, std::string, bool> splitQualifiedName(const std::string& name);

  // ---- Constant declarations (constant_declarations.cpp) -----------------------------------------
  void analyzeTypedConstantDeclaration(ast::ConstantDeclaration* declaration, ast::Block* block);
  void analyzeTypedArrayConstant(ast::ConstantDeclaration* declaration, ast::Block* block,
                                 const ostel::typesystem::ArrayTypeDescriptor* arrayType);
  // The value re-boxed in the target type, and whether it folded (each failure is reported).
  std::pair<std::any, bool> foldTypedConstantElement(ast::Expression* expression, const TypeDescriptor* type,
                                                     ast::ConstantDeclaration* declaration);
  // Gives the declaration its constant symbol in the block and resolves it.
  void declareConstantSymbol(ast::ConstantDeclaration* declaration, ast::Block* block, const TypeDescriptor* type,
                             std::any value);

  // ---- Functions and parameters (functions.cpp, parameters.cpp) ---------------------------------
  void registerFunctionTypeParameters(ast::FunctionDeclaration* function);
  // Whether the name is a concrete data type of that function body alone (never in an instance).
  static bool functionLocalConcreteTypeName(ast::Block* block, const std::string& typeName);
  // In a template, a stand-in generic type for a spelling over its type parameters that does not
  // resolve there; none elsewhere.
  static const TypeDescriptor* templateDependentType(ast::FunctionDeclaration* function, const std::string& spelling);
  // Declares the parameter in the function's body block; true when its type waits for an import.
  bool configureFunctionParameter(ast::FunctionDeclaration* function, ast::ParameterDeclaration* parameter);
  bool configureConformantParameter(ast::FunctionDeclaration* function, ast::ParameterDeclaration* parameter);
  // `resolution` (of `spelling` from the body), when given, spares the marks a second lookup.
  void declareParameterSymbol(ast::FunctionDeclaration* function, ast::ParameterDeclaration* parameter,
                              const TypeDescriptor* type, ast::Declaration* typeDeclaration,
                              const std::string* spelling = nullptr, const typeNameResolution* resolution = nullptr);

  // ---- Imports (imports.cpp) ---------------------------------------------------------------------
  // Refuses a protected name with the declaration kind's code, or a name the scope already holds
  // for another symbol with 5019, and fails the declaration; true when it did.
  bool refuseTakenName(ast::Declaration* declaration, const ast::SymbolRef& existing, Failure reservedCode);
  // A library's exported routine takes the global name "<library>__<name>", which is also the
  // name of the library's initializer ("init") and finalizer ("finalize") when it has them.
  bool refuseLibraryRoutineName(ast::Declaration* declaration, Failure reservedCode);
  // A keyword, a reserved name or a built-in data type's name.
  bool reservedOrBuiltInName(const std::string& name) const;
  // (routine name, library name, true) for an imported signature's symbol.
  static std::tuple<std::string, std::string, bool> importedSignatureOrigin(const ast::SymbolRef& symbol);
  // The namespace of another import of the block whose local name is the name.
  static std::pair<std::string, bool> firstImportNamespace(ast::Block* block, ast::ImportDeclaration* import,
                                                           const std::string& name);
  // Constants, signatures and data types: the kinds an import or a qualified name brings in.
  static bool importableDeclarationKind(ast::NodeKind kind);

  // ---- Resolution states and type names ----------------------------------------------------------
  DeclarationResolutionState declarationResolutionState(const ast::Declaration* declaration) const;
  // Moves the declaration to the state; an illegal move is internal error 5187. Failed before the
  // last repetition of passes 2 and 3 is stored as deferred import.
  void setDeclarationResolutionState(ast::Declaration* declaration, DeclarationResolutionState state);
  void setDeclarationResolved(ast::Declaration* declaration) {
    setDeclarationResolutionState(declaration, DeclarationResolutionState::Resolved);
  }
  void setDeclarationFailed(ast::Declaration* declaration) {
    setDeclarationResolutionState(declaration, DeclarationResolutionState::Failed);
  }
  void setDeclarationDeferredImport(ast::Declaration* declaration) {
    setDeclarationResolutionState(declaration, DeclarationResolutionState::DeferredImport);
  }
  // Whether a finding may still vanish once an import arrives: passes 2 and 3 before their last
  // repetition.
  bool mayAwaitImport() const;
  // Whether the expression waits for an import (pass 1 only).
  bool expressionRequiresDeferredImportResolution(ast::Expression* expression);
  static bool identifierMayResolveAfterImport(ast::Block* block, const std::string& name);
  typeNameResolution resolveDeclarationTypeName(ast::Block* block, const std::string& typeName,
                                                ast::Declaration* declaration);
  // The resolution and whether the name was a parameterized one that could be handled.
  std::pair<typeNameResolution, bool> resolveParameterizedTypeName(ast::Block* block, const std::string& typeName,
                                                                   ast::Declaration* declaration);
  std::pair<const TypeDescriptor*, bool> resolveValueArgument(ast::Block* block, const std::string& argument,
                                                              ast::Declaration* declaration);
  static void markReferencedTypeDeclarationsUsed(ast::Block* block, const TypeDescriptor* type,
                                                 ast::Declaration* declaration);
  // The same marks after `resolution` of `spelling` from the block, with only a symbol named
  // `inserted` added since: a type named by that spelling is not looked up a second time.
  static void markResolvedTypeDeclarationsUsed(ast::Block* block, const TypeDescriptor* type,
                                               const std::string& spelling, const typeNameResolution& resolution,
                                               const std::string& inserted, ast::Declaration* declaration);
  static void markTypeNameDeclarationUsed(ast::Block* block, const std::string& typeName,
                                          ast::Declaration* declaration);
  // Reports the most specific diagnostic for a spelling that did not resolve: exactly one error.
  void reportUnresolvedTypeName(ast::Block* block, const std::string& typeName, std::int64_t index, Failure fallback,
                                DiagnosticValues arguments);
  // Gives the block the data-type symbol an imported declaration brings; false when it cannot
  // (5029, or 5030 for a symbol of the flat name with another type).
  bool ensureImportDeclarationDataTypeSymbol(ast::Block* block, ast::Declaration* imported,
                                             const std::string& namespaceName, std::int64_t index);

  // ---- Protection --------------------------------------------------------------------------------
  std::vector<declarationProtectionPolicy> declarationProtectionPoliciesForBlock(ast::Block* block) const;
  void pushDeclarationProtectionFrame(const std::vector<declarationProtectionPolicy>& policies);
  void popDeclarationProtectionFrame();
  std::optional<declarationProtectionPolicy> declarationProtectionPolicyFor(ast::Declaration* declaration) const;
  // Whether a frame protects the root the place would have: false when none protects the
  // declaration of its root use, so that no effect on the place can violate a policy and its
  // path need not be made.
  bool protectionMayApply(ast::Expression* place) const;
  std::optional<declarationProtectionPolicy> declarationEffectViolatesProtection(declarationEffectKind kind,
                                                                                const declarationAccessPath& path,
                                                                                ast::Node* node) const;
  static std::optional<declarationAccessPath> resolveDeclarationAccessPath(ast::Expression* expression);
  static std::optional<declarationEffect> assignmentTargetDeclarationEffect(ast::Expression* target);
  static std::optional<declarationEffect> addressTakeDeclarationEffect(ast::Expression* operand);
  static std::optional<declarationEffect> mutableExposureDeclarationEffect(ast::Expression* expression);
  static std::optional<declarationProtectionPolicy> constantParameterProtectionPolicy(ast::Declaration* declaration);
  static ast::ParameterDeclaration* constantParameterFromProtectionPolicy(const declarationProtectionPolicy& policy);
  static ast::VariableDeclaration* forControlVariableFromProtectionPolicy(const declarationProtectionPolicy& policy);
  static bool addressTakeFeedsReadOnlyPointerParameter(ast::Expression* addressOf);

  // ---- Operations and conversions (operations.cpp, conversions.cpp) ------------------------------
  // A constant integral operand facing a non-constant one of another integral type takes that
  // type when it is assignable or its value lies in the other's domain.
  void adoptConstantIntegralOperand(ast::Expression* leftOperand, const TypeDescriptor*& left,
                                    ast::Expression* rightOperand, const TypeDescriptor*& right);
  // Step of the binary operations: a bitset source operand (given by its type) types the receiving
  // side's set constructor or anonymous bit slice. True when the source is a bitset, so that the
  // receiver's type may have changed.
  bool passBitsetOperandContext(ast::Expression* receiver, const TypeDescriptor* source);
  void checkMembership(ast::ComparisonOperation* node);
  // Differing operand types: an integer literal takes a wide-integer partner's type, then (with
  // patterns) a regex literal a string partner's.
  void adoptOperandLiteral(ast::Expression* leftOperand, const TypeDescriptor*& left, ast::Expression* rightOperand,
                           const TypeDescriptor*& right, bool patterns);
  // Reports 5421 when a constant addition, subtraction or multiplication leaves the type's domain.
  void classifyConstantArithmeticOverflow(ast::ArithmeticOperation* operation, const TypeDescriptor* type);
  // Reports 5234 when the constant count is negative or at or beyond the width.
  void checkConstantShiftCount(ast::Expression* count, const TypeDescriptor* shifted, std::int64_t width,
                               std::int64_t at);
  void checkIndexSelection(ast::SelectionOperation* node, const TypeDescriptor* type);
  void checkFieldSelection(ast::SelectionOperation* node, const TypeDescriptor* type);
  // The records a field selection has laid out, known to hold no generic parameter: a selection
  // of a record met again walks its components for one no more.
  ostel::support::IdentitySet<TypeDescriptor> laidOutRecords;
  void checkSliceSelection(ast::SelectionOperation* node, const TypeDescriptor* type);
  // The bound's position and whether it is a constant ordinal inside the bitset (else reported).
  std::pair<std::int64_t, bool> validateBitsetSliceBound(ast::Expression* bound,
                                                         const ostel::typesystem::BitsetTypeDescriptor* bitset);
  void checkBitsetConversion(ast::ConversionOperation* operation, const TypeDescriptor* source,
                             const TypeDescriptor* target);
  void checkBitrecordConversion(ast::ConversionOperation* operation, const TypeDescriptor* source,
                                const TypeDescriptor* target);
  void checkWideIntegerConversion(ast::ConversionOperation* operation, const TypeDescriptor* source,
                                  const TypeDescriptor* target);

  // ---- Set constructors and bitset context (set_constructors.cpp) --------------------------------
  // Pushes a bitset into the set constructors and bit slices of an expression before its visit,
  // through not, and, or, xor, + - *.
  void imposeBitsetContext(ast::Expression* expression, const ostel::typesystem::BitsetTypeDescriptor* bitset);
  // After the visit: anonymous bit slices of the bitset's width take the bitset.
  void adoptBitsetSliceContext(ast::Expression* expression, const ostel::typesystem::BitsetTypeDescriptor* bitset);
  // Reports 5531 (naming the context) for each constructor without a type, through + - *;
  // true when it reported.
  bool refuseUnresolvedSetConstructor(ast::Expression* expression, const DiagnosticValue& context);
  // The same for a context named by its type, whose text is made only for a diagnostic.
  bool refuseUnresolvedSetConstructor(ast::Expression* expression, const TypeDescriptor* context);
  // After the visit: constructors through + - * that are empty or typed otherwise take the set.
  void adoptSetConstructorContext(ast::Expression* expression, const ostel::typesystem::SetTypeDescriptor* set);
  // Types the constructor against the set, or from its elements without one; true when typed.
  bool resolveSetConstructorDataType(ast::SetConstructorExpression* constructor,
                                     const ostel::typesystem::SetTypeDescriptor* set);
  // Types the constructor as the bitset when every element is a valid bit position.
  bool resolveBitsetConstructorDataType(ast::SetConstructorExpression* constructor,
                                        const ostel::typesystem::BitsetTypeDescriptor* bitset);
  bool validateBitsetConstructorPosition(ast::Expression* expression,
                                         const ostel::typesystem::BitsetTypeDescriptor* bitset);
  bool validateSetConstructorAgainstExpectedType(ast::SetConstructorExpression* constructor,
                                                 const ostel::typesystem::SetTypeDescriptor* set);
  // The range's common ordinal type and true; the unknown type and false when it fails.
  std::pair<const TypeDescriptor*, bool> resolveSetConstructorRangeElementType(ast::SetRangeElement* range);
  bool isSetConstructorElementCompatibleWithTargetType(ast::Expression* expression, const TypeDescriptor* type,
                                                       const ostel::typesystem::SetTypeDescriptor* set);

  // ---- Aggregate literals (aggregate_literals.cpp) ------------------------------------------------
  void analyzeAggregateLiteralAgainstType(ast::AggregateLiteralExpression* literal, const TypeDescriptor* type);
  // The shape of one dimension (0 the outermost list) of a static array or matrix.
  void analyzeAggregateLiteralArray(ast::AggregateLiteralExpression* literal,
                                    const ostel::typesystem::ArrayTypeDescriptor* array, std::int64_t depth);
  void analyzeAggregateLiteralRecord(ast::AggregateLiteralExpression* literal,
                                     const ostel::typesystem::StructureTypeDescriptor* record);
  // One element against the type of the position (from 1) it fills in the container.
  void analyzeAggregateLiteralElement(ast::Expression* element, const TypeDescriptor* target,
                                      const TypeDescriptor* container, std::int64_t position);
  void analyzeAggregateLiteralElementsWithoutShape(ast::AggregateLiteralExpression* literal);
  void imposeAggregateLiteralPositionType(ast::AggregateLiteralExpression* literal);

  // ---- Compile-time integers (wide_literals.cpp) --------------------------------------------------
  // Folds the expression into a literal in its parent, or reports 5080 with why it could not.
  void foldComptimeExpression(ast::Expression* expression);
  // When an operand is a compile-time integer: folds the operation when both operands are
  // constant integers, else reports 5368; true when an operand was one (the check ends there).
  bool settleComptimeOperands(ast::Expression* operation, ast::Expression* left, const TypeDescriptor* leftType,
                              ast::Expression* right, const TypeDescriptor* rightType);

  // ---- Allocations and 'until' owners (allocations.cpp, region_owners.cpp) -----------------------
  // Declares the generic instance an allocation spells inline; true when it reported instead.
  bool instantiateAllocationOperand(ast::AllocationExpression* allocation);
  // Binds the site's cell to the enclosing function the 'until' use names (5195, 5196, 5537,
  // 5018), which then owns a region.
  void resolveUntilOwner(ast::Node* site, ast::IdentifierUse* owner);

  // ---- Constants and ordinal verdicts ------------------------------------------------------------
  // The ordinal value of a constant expression in its context, and whether it has one.
  std::pair<std::int64_t, bool> tryEvaluateConstantOrdinalExpressionInContext(ast::Expression* expression);
  bool isOrdinalExpressionCompatibleWithTarget(ast::Expression* expression, const TypeDescriptor* source,
                                               const TypeDescriptor* target);
  // Evaluates with the caller's codes: failureCode when the evaluation fails, nonOrdinalCode when
  // the value has no ordinal reading.
  std::pair<std::int64_t, bool> evaluateConstantOrdinalExpression(ast::Expression* expression, std::int64_t at,
                                                                  Failure failureCode, Failure nonOrdinalCode);
  // 5233 for a constant outside the target's domain; the caller's fallback report otherwise.
  void reportOrdinalIncompatibility(ast::Expression* expression, const TypeDescriptor* source,
                                    const TypeDescriptor* target, std::int64_t at,
                                    const std::function<void()>& fallback);

  // ---- Type expressions (type_expressions.cpp, ordinal_types.cpp) ---------------------------------
  // The bound's value, its type and whether it resolved; each failure is reported with the
  // caller's codes: notConstant, evaluationFailed (with the evaluation error), notOrdinal.
  std::tuple<std::int64_t, const TypeDescriptor*, bool> resolveOrdinalBoundExpression(ast::Expression* expression,
                                                                                    std::int64_t at,
                                                                                    Failure notConstant,
                                                                                    Failure evaluationFailed,
                                                                                    Failure notOrdinal);
  static std::pair<std::string, bool> bareGenericValueParameterName(ast::Block* block, ast::Expression* expression);
  static void recordDeferredDimensionValueSource(ast::Block* block, ast::Expression* expression,
                                                 std::vector<ostel::typesystem::ArrayDimensionSpecification>& dimensions,
                                                 ostel::typesystem::ValueSourceRole role);
  void visitGenericValueParameterMentions(ast::Block* block, ast::Expression* expression);
  static bool expressionMentionsGenericValueParameter(ast::Block* block, ast::Expression* expression);
  // The parent data type declaration of a type expression; internal error `code` without one.
  static ast::DataTypeDeclaration* typeExpressionParent(ast::TypeExpression* expression, Failure code);
  // Each reports its position finding and answers whether it did.
  bool rejectStringBufferValueCopyPosition(const TypeDescriptor* type, std::int64_t at, const std::string& position);
  bool rejectStringPartDurablePosition(const TypeDescriptor* type, std::int64_t at, const std::string& position);
  bool rejectSpanDurablePosition(const TypeDescriptor* type, std::int64_t at, const std::string& position);
  // The names in order, and true; a repeated name reports `repeated` with its first position.
  std::pair<std::vector<std::string>, bool> distinctLiteralNames(const std::vector<ast::EnumTypeLiteral>& literals,
                                                                 Failure repeated);
  // Declares the literals of an enum or the codes of an error domain as constants of the block.
  void declareOrdinalLiteralConstants(ast::DataTypeDeclaration* declaration, const std::vector<ast::EnumTypeLiteral>& names,
                                      const TypeDescriptor* type, bool errorCodes);
  // The id of the next error domain this unit builds (the ids before the unit's start at
  // `errorDomainBase`); 0 when the binary has run out of ids.
  std::int32_t nextErrorDomainId(std::int64_t at);

  // ---- Data-type and variable declarations (declarations.cpp) ------------------------------------
  bool declarationNameIsProtected(const std::string& name) const;
  // Reports an 'exp' mark outside a library's root and fails the declaration; true when it did.
  bool refuseMisplacedExportMark(ast::Declaration* declaration);
  typeNameResolution resolveVariableDeclarationTypeName(ast::Block* block, const std::string& typeName,
                                                        ast::Declaration* declaration);
  typeNameResolution resolveTrackedDeclarationTypeName(ast::Block* block, const std::string& typeName,
                                                       ast::Declaration* declaration);
  void validateAbsoluteDeclaration(ast::VariableDeclaration* declaration, const TypeDescriptor* type);
  bool isUnitVariable(ast::VariableDeclaration* declaration) const;
  // inGenericTemplateBody, answered once per function.
  bool inGenericTemplateFunctionBody(const ast::Node* node);
  // The same answer for the function whose body holds the node, found by the caller.
  bool isGenericTemplateBodyOf(const ast::FunctionDeclaration* function);
  // Whether the names a generic data type declaration spells wait for the analysis of imports.
  bool waitsForImportAnalysis(ast::DataTypeDeclaration* declaration) const;
  // Holds `typeNamesAwaitImports` for the visit of one data type declaration's type expression.
  struct typeNameImportGuard {
    typeNameImportGuard(staticAnalysis& analysis, ast::DataTypeDeclaration* declaration);
    ~typeNameImportGuard();
    staticAnalysis& analysis;
    bool saved;
    bool waiting;
  };
  // Whether the spelling names a data type whose declaration failed (its fault is reported there).
  bool namesFailedDataType(ast::Block* block, const std::string& typeName) const;

  // ---- Identifier and literal uses (uses.cpp) ----------------------------------------------------
  // Whether the routine named by the use passes as a callback argument.
  bool admitCallbackArgument(ast::IdentifierUse* use, ast::Declaration* declaration);
  // 5513 when a callback between the use and the declaring routine would reach that routine's
  // frame (callbacks.cpp).
  void refuseCallbackUplevelReach(ast::IdentifierUse* use, ast::Declaration* declaration);
  // Whether the unit's tree declares a callback routine anywhere: the parser makes them and an
  // instance brings the nested ones of its template, so the answer is read once and read again
  // after an instance is materialized (-1: not read yet).
  bool unitDeclaresCallback() { return unitCallbackState >= 0 ? unitCallbackState != 0 : scanUnitForCallback(); }
  bool scanUnitForCallback();
  std::int8_t unitCallbackState = -1;

  // ---- Calls (calls.cpp, intrinsics.cpp) ---------------------------------------------------------
  // Visits the arguments, then checks the call against its callee (an intrinsic by its rule).
  void functionCallArgumentsAnalysis(ast::IdentifierUse* use, ast::Declaration* declaration);
  void visitCallArguments(ast::IdentifierUse* use);
  // Whether the call may stand where it stands (5505, 5317, 5369 otherwise).
  bool enforceCallSitePositionContracts(ast::IdentifierUse* use, const ostel::typesystem::FunctionTypeDescriptor* function,
                                        const std::string& name);
  void checkCallArguments(ast::IdentifierUse* use, const ostel::typesystem::FunctionTypeDescriptor* function,
                          const std::string& name);
  void checkCallArgument(ast::IdentifierUse* use, const std::string& name, std::int64_t i,
                         const ostel::typesystem::FunctionParameter* parameter, ast::Expression* argument,
                         bool inTemplate);
  void checkConformantArgument(ast::Expression* argument, const TypeDescriptor* argumentType,
                               const TypeDescriptor* parameterType, ostel::typesystem::ParameterPassingMode mode);
  // An adopted nil literal at a pointer becomes that pointer's zero.
  static void retypeNilLiteral(ast::Expression* argument, const TypeDescriptor* argumentType,
                               const TypeDescriptor* pointerType);
  // A call of the regex library's literal tier, checked whole here (its automaton against the
  // ceiling, its other arguments against the parameters); false when the ordinary checks run
  // (regex_literals.cpp).
  bool checkRegexLiteralRealization(ast::IdentifierUse* call);
  void widenIntrinsicTypeOperandArguments(ast::IdentifierUse* use, ostel::typesystem::IntrinsicKind kind);
  void checkIntrinsicCallArguments(ast::IdentifierUse* use, ostel::typesystem::IntrinsicKind kind,
                                   const std::string& name);
  // Borrow sites of arguments: a conformant view or a dynamic array lent to a call.
  enum class borrowSiteKind : std::int32_t { Conformant = 0, DynamicArray = 1 };
  struct borrowSite {
    borrowSiteKind Kind = borrowSiteKind::Conformant;
    ast::IdentifierUse* Call = nullptr;
    // The argument's root variable or parameter.
    ast::IdentifierUse* Root = nullptr;
    const TypeDescriptor* ViewedType = nullptr;
    // Counted from 0.
    std::int64_t Position = 0;
  };
  void collectConformantBorrowSite(ast::IdentifierUse* call, ast::Expression* argument, std::int64_t position,
                                   ostel::typesystem::ParameterPassingMode mode);
  void collectDynamicArrayBorrowSite(ast::IdentifierUse* call, ast::Expression* argument, std::int64_t position,
                                     const TypeDescriptor* parameterType);
  void recordBorrowSite(borrowSiteKind kind, ast::IdentifierUse* call, ast::Expression* argument,
                        std::int64_t position);
  std::vector<borrowSite> borrowSites;

  // ---- Performance remarks (performance_remarks.cpp) ---------------------------------------------
  // 5514 on an index into a string that a loop walks by an index it changes.
  void remarkIndexedTextWalk(ast::SelectionOperation* selection, const TypeDescriptor* type);
  // 5518 and 5519 on an assignment that grows a string or copies a wide aggregate in a loop.
  void remarkAssignmentInLoop(ast::AssignmentStatement* statement);
  // 5544 and 5545 on regex library calls that re-walk their text in a loop.
  void remarkRegexFindInLoop(ast::IdentifierUse* use);
  void remarkRegexPartFromMatchPosition(ast::IdentifierUse* use);
  bool stringsAreUtf8() const;

  // ---- Generic calls and instances (generic_instances.cpp) ---------------------------------------
  void analyzeGenericFunctionCall(ast::IdentifierUse* use, ast::FunctionDeclaration* function);
  // Files the request of the call's instance and answers its name; an instance of a library's
  // template also records where its findings are shown.
  std::string requestInstance(ast::IdentifierUse* use, ast::FunctionDeclaration* function,
                              const std::map<std::string, const TypeDescriptor*>& binding);
  // A call the tracked or device verb checks handle entirely.
  bool claimVerbCall(ast::IdentifierUse* use, ast::FunctionDeclaration* function);
  const ostel::typesystem::FunctionTypeDescriptor* instantiateFunctionType(
      ast::FunctionDeclaration* function, const ostel::typesystem::FunctionTypeDescriptor* type,
      const std::map<std::string, const TypeDescriptor*>& binding);
  // The dynamic vector or matrix a substituted template spelling ("matrix of float64") names over
  // a tensor element type; the unknown type for any other spelling.
  const TypeDescriptor* growableTensorOfSpelling(ostel::typesystem::TypeArena& types,
                                                 const ostel::typesystem::AbiPtr& abi, const std::string& text);
  // The first of 5503, 5446, 5504 and 5209 that explains the parameter left unbound.
  void reportUnboundTypeParameter(ast::IdentifierUse* use, const std::string& parameterName,
                                  const std::vector<const ostel::typesystem::FunctionParameter*>& parameters);
  // What matching a parameter type against an argument type binds, a template's spelling over
  // its parameters matched against the instance it meets by name.
  std::vector<ostel::typesystem::TypeArgumentBinding> inferredBindings(
      ast::Block* block, const std::vector<ast::GenericDeclaration*>& effective, const TypeDescriptor* pattern,
      const TypeDescriptor* concrete);
  // A fresh analysis of the pass for an instance, sharing this one's registry of instances.
  staticAnalysis instantiationAnalysisInstance(AnalyzerPass pass);
  instantiationRegistry& instantiationRegistryOf();

  // ---- Failure channels (failure_channels.cpp) ----------------------------------------------------
  void enforceFailureConsumption(ast::IdentifierUse* use, const ostel::typesystem::FunctionTypeDescriptor* callee,
                                 const std::string& name);
  // 'on fail leave': the enclosing routine fails with the callee's domain.
  void checkPropagationCaller(ast::IdentifierUse* use, const TypeDescriptor* domain);
  void checkElseDefault(ast::AssignmentStatement* assignment, const ostel::typesystem::FunctionTypeDescriptor* callee);
  // 'on fail e do': e is a local variable of the callee's domain.
  void checkOnFailBinding(ast::IdentifierUse* binding, const TypeDescriptor* domain);
  // Called by the compound statement check once it has visited a concurrent block's statements.
  void analyzeConcurrentFailConsumption(ast::CompoundStatement* compound);
  // Called by the assignment and call statement checks for a statement with a clause.
  void checkConsumptionHasFallibleCall(ast::Expression* expression, ast::Node* node);

  // ---- Format strings (format_strings.cpp) ---------------------------------------------------------
  void functionCallFormatStringAnalysis(ast::IdentifierUse* use, ast::SignatureDeclaration* signature);

  // ---- Statements (assignments.cpp, views.cpp, control_statements.cpp, loops.cpp,
  //      case_statements.cpp, dispose_defer.cpp, pointer_returns.cpp, borrows.cpp) -----------------
  // Assignments: the stream bind, the schedule-bound mark and the initializer-born rules.
  void checkStreamVariableBind(ast::AssignmentStatement* statement, ast::IdentifierUse* baseUse,
                               const TypeDescriptor* target, const TypeDescriptor* source);
  void recordScheduleBoundGenerator(ast::Declaration* generator, const std::string& calleeName);
  void validateInitializerBornAssignment(ast::AssignmentStatement* statement, ast::IdentifierUse* baseUse);
  void rejectLaterVariableReadsInInitializer(ast::Node* node, ast::Declaration* declaration);
  // Views: what a span or stringpart source borrows, and the marks of viewed strings.
  struct viewRoots {
    std::vector<ast::Declaration*> roots;
    bool untraceable = false;
  };
  bool checkSpanAssignment(ast::AssignmentStatement* statement, ast::IdentifierUse* baseUse,
                           bool writtenThroughPointerOrSelection);
  bool checkStringPartAssignment(ast::AssignmentStatement* statement, ast::IdentifierUse* baseUse,
                                 bool writtenThroughPointerOrSelection);
  static viewRoots spanSourceRoots(ast::Expression* source);
  static viewRoots spanCallResultRoots(ast::IdentifierUse* call);
  static viewRoots spanSourcePlaceRoots(ast::Expression* argument);
  static viewRoots stringPartSourceRoots(ast::Expression* source);
  static viewRoots stringPartCallResultRoots(ast::IdentifierUse* call);
  static viewRoots stringPartSourcePlaceRoots(ast::Expression* argument);
  static bool declarationHasSpanOrPointerType(ast::Declaration* declaration);
  static bool declarationIsAssignedWithin(ast::FunctionDeclaration* function, ast::Declaration* declaration);
  static void markStringViewedByConstruct(ast::Node* node);
  static void markDeferredStringPlacesViewed(ast::DeferStatement* defer);
  static ast::Declaration* stringDeclarationRootOf(ast::Node* node);
  // Control statements.
  void validateGuardCondition(ast::Statement* statement, ast::Expression* guard);
  // 5171 unless the condition is boolean, unknown or refused already.
  void checkStatementCondition(ast::Statement* statement, ast::Expression* condition);
  void validateLoopName(ast::NamedLoop* loop);
  // Loops.
  std::pair<ast::VariableDeclaration*, bool> resolveForControlVariableDeclaration(ast::Statement* statement,
                                                                                 ast::IdentifierUse* control);
  std::pair<const TypeDescriptor*, bool> validateForControlVariableType(ast::ForStatement* statement,
                                                                       ast::VariableDeclaration* declaration);
  bool validateForBoundCompatibility(ast::IdentifierUse* control, ast::Expression* bound,
                                     const TypeDescriptor* controlType, Failure code);
  // Visits the loop body with the control variable protected (5160 when it is already).
  void visitProtectedLoopBody(ast::IdentifierUse* control, ast::VariableDeclaration* declaration,
                              ast::Statement* body);
  // Case statements.
  struct caseLabelInterval {
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::int64_t index = 0;
  };
  struct caseLabelPattern {
    ostel::typesystem::MaskedPatternValue value;
    std::int64_t index = 0;
  };
  void adoptCaseLabelPatterns(ast::CaseStatement* statement, const TypeDescriptor* selector);
  void adoptSingleCaseLabelPattern(ast::Expression* label, const TypeDescriptor* selector);
  bool validateCaseElementLabels(ast::CaseElement* element, const TypeDescriptor* selector,
                                 std::vector<caseLabelInterval>& intervals, std::vector<caseLabelPattern>& patterns);
  bool validateSingleCaseLabel(ast::CaseElement* element, std::size_t position, ast::Expression* label,
                               const TypeDescriptor* selector, std::vector<caseLabelInterval>& intervals,
                               std::vector<caseLabelPattern>& patterns);
  bool validateRangeCaseLabel(ast::CaseElement* element, std::size_t position, ast::Expression* low,
                              ast::Expression* high, const TypeDescriptor* selector,
                              std::vector<caseLabelInterval>& intervals);
  bool validateMaskedPatternLabel(ast::LiteralUse* literal, std::vector<caseLabelPattern>& patterns);
  bool validateBitsetCaseLabel(ast::Expression* label, const TypeDescriptor* selector,
                               std::vector<caseLabelPattern>& patterns);
  std::pair<std::int64_t, bool> validateOrdinalCaseLabelBound(ast::Expression* expression,
                                                              const TypeDescriptor* selector);
  bool registerCaseLabelInterval(std::vector<caseLabelInterval>& intervals, std::int64_t low, std::int64_t high,
                                 std::int64_t index);
  // The bits, the width and whether every element evaluated.
  std::tuple<std::vector<std::uint64_t>, std::int64_t, bool> evaluateBitsetConstructorLabel(
      ast::SetConstructorExpression* constructor, const TypeDescriptor* bitset);
  bool checkPatternAgainstEarlierLabels(const ostel::typesystem::MaskedPatternValue& pattern, std::int64_t index,
                                        std::vector<caseLabelPattern>& patterns);
  void reportCaseDomainCoverage(ast::CaseStatement* statement, const TypeDescriptor* selector,
                                const std::vector<caseLabelInterval>& intervals);
  void reportMaskedCaseCoverage(ast::CaseStatement* statement, const TypeDescriptor* selector,
                                const std::vector<caseLabelPattern>& patterns);
  static bool caseIntervalsTileInt64Domain(const TypeDescriptor* selector,
                                           const std::vector<caseLabelInterval>& intervals);
  // Dispose, defer and region owners.
  static std::pair<std::string, bool> lentPointerRoot(ast::Expression* expression);
  static bool variableOnlyHoldsForeignPointers(ast::IdentifierUse* use);
  bool deferIsProgramRootFinalizer(ast::DeferStatement* defer) const;
  bool deferIsLibraryFinalizer(ast::DeferStatement* defer) const;
  void rejectDeferInsideDeferredAncestor(ast::DeferStatement* defer);
  void rejectFunctionResultWriteInsideDeferredStatement(ast::Node* node);
  void rejectActivationExitInsideDeferredStatement(ast::Node* node);
  // Pointer returns: the name for the message and whether the value may be returned.
  std::pair<std::string, bool> isPointerReturnValueSafe(ast::Expression* value);
  static bool isHeapOriginLocal(ast::VariableDeclaration* declaration);
  static std::set<const ast::Declaration*> heapOriginExceptions(ast::Node* block);
  // Shared borrow and reference queries (borrows.cpp).
  using visitedDeclarations = std::set<const ast::Declaration*>;
  static bool argumentIsBorrowedPointer(ast::Expression* argument, const TypeDescriptor* type);
  static std::pair<std::string, bool> variableOnlyHoldsBorrowsAlong(ast::IdentifierUse* use,
                                                                    visitedDeclarations& visited);
  static std::pair<std::string, bool> borrowedPointerSource(ast::Expression* expression,
                                                            visitedDeclarations& visited);
  static bool isReturnVariableUse(const ast::IdentifierUse* use);
  static bool expressionReferencesDeclaration(ast::Node* expression, const ast::Declaration* declaration);
  // The statement facts the classifiers after the deep pass read.
  struct streamBindSite {
    std::int64_t index = 0;
    bool ring = false;
    bool intoJoin = false;
  };
  std::map<const ast::Declaration*, std::vector<streamBindSite>> streamBindSites;
  std::map<const ast::Declaration*, std::vector<std::int64_t>> streamConsumingUses;
  // Shared with the analyses of the generic instances this one requests.
  std::shared_ptr<std::set<const ast::Declaration*>> valueBoundGenerators =
      std::make_shared<std::set<const ast::Declaration*>>();
  std::shared_ptr<std::set<std::string>> valueBoundSpecializations = std::make_shared<std::set<std::string>>();
  std::shared_ptr<std::set<std::string>> scheduleBoundSpecializations = std::make_shared<std::set<std::string>>();

  // ---- Tensors, tracked values and the tape (tensor_operators.cpp, tracked_values.cpp,
  // tensor_intrinsics.cpp) --------------------------------------------------------------------------
  // At most one error each, at the operation's token; the node model derives the result type.
  void checkTensorArithmeticOperation(ast::ArithmeticOperation* operation, const TypeDescriptor* left,
                                      const TypeDescriptor* right);
  void checkDotProductOperation(ast::ArithmeticOperation* operation, const TypeDescriptor* left,
                                const TypeDescriptor* right);
  void checkTrackedArithmeticOperation(ast::ArithmeticOperation* operation, const TypeDescriptor* left,
                                       const TypeDescriptor* right);
  // An integer literal scaling an integral tensor takes its element type; the type it ends with.
  const TypeDescriptor* adoptTensorScalingConstant(ast::Expression* expression, const TypeDescriptor* type,
                                                   const TypeDescriptor* other);
  // Run after every selection visit, however it ends.
  void checkTrackedPlaceShape(ast::SelectionOperation* selection);
  // Run for a tape window before its statements are visited.
  void checkTapeWindow(ast::CompoundStatement* window);
  void checkTapeWindowBody(ast::CompoundStatement* window, ast::Node* node);
  void checkTapeIntrinsicPosition(ast::IdentifierUse* call, const std::string& name);
  // The recorded and device verb claims of the math unit's generic calls (recorded_verbs.cpp,
  // device_verbs.cpp): true when the call is handled entirely, accepted or refused.
  bool claimTrackedVerbCall(ast::IdentifierUse* use, ast::FunctionDeclaration* function,
                            const ostel::typesystem::FunctionTypeDescriptor* type);
  bool claimDeviceVerbCall(ast::IdentifierUse* use, ast::FunctionDeclaration* function);
  bool claimTrackedDeviceVerbCall(ast::IdentifierUse* use, ast::FunctionDeclaration* function, std::int64_t tag);
  // The result type (none for the optimizer steps) and whether the operands passed.
  std::pair<const TypeDescriptor*, bool> judgeDeviceVerbOperands(ast::IdentifierUse* use, const deviceVerbRule& rule,
                                                                 const std::vector<const TypeDescriptor*>& types);
  // A static rank-N tensor seen as the host matrix of its flattened rows and last axis.
  const TypeDescriptor* flattenedRecordedInner(const TypeDescriptor* type);
  std::vector<ostel::typesystem::TypeArgumentBinding> recordedVerbBindings(
      ast::Block* block, const std::vector<ast::GenericDeclaration*>& effective, const TypeDescriptor* pattern,
      const TypeDescriptor* concrete);

  // ---- Post-deep steps; each is filled in by the checks it belongs to -----------------------------
  // The first post-deep step and the warning pass (usage.cpp).
  void reportUninitializedPointerErrors();
  // Clones and analyses every requested instance, turn after turn until none is pending.
  void materializeInstantiations();
  // Shared-effect summaries, callback-written and sharable cells, the symbol stamps
  // (shared_effects.cpp).
  void classifySharedRegions();
  // Whether a later step or the shared-region walks read a summary: a unit without a lend, a
  // callback, a shared form or a string passed to a call needs none.
  bool summariesRead(const std::vector<ast::FunctionDeclaration*>& functions);
  sharedEffectSummaryTable sharedEffectSummaries;
  std::set<const ast::Declaration*> callbackWrittenCells;
  std::set<const ast::Declaration*> sharableCells;
  // The shared-region walks over every function body and the program body, and the variables of a
  // body that may hold a borrowed pointer (shared_regions.cpp).
  void walkSharedRegions(const std::vector<ast::FunctionDeclaration*>& functions);
  std::optional<std::set<const ast::Declaration*>> collectBorrowedPointerRoots(ast::Node* body) const;
  // File transfers below a concurrent block armed with ScopeDeadline (deadline_transfers.cpp).
  void warnFileTransfersUnderDeadline(ast::Node* body);
  void warnFileTransferSites(ast::Node* block);
  bool functionPerformsFileTransfer(ast::IdentifierUse* use) const;
  // The 'into' form of a schedule statement (schedules.cpp).
  void checkScheduleIntoStatement(ast::ScheduleStatement* statement);
  // Ring or pull chain, one form per stream variable, and 'into' joins of a bound ring (streams.cpp).
  void classifyStreamRingFacts();
  static std::optional<streamBindSite> firstStreamBind(const std::vector<streamBindSite>& sites);
  static bool streamBindsMixed(const std::vector<streamBindSite>& sites);
  // Where a stream argument comes from (stream_arguments.cpp), its hand-offs to scheduled calls,
  // the adapters that borrow it, and rebinds of a stream an adapter still borrows (streams.cpp).
  struct streamHandOffSite {
    std::int64_t index = 0;
    std::string producer;
    bool task = false;
  };
  struct streamBorrowSite {
    std::int64_t index = 0;
    const ast::Declaration* borrower = nullptr;
    std::string adapter;
  };
  std::map<const ast::Declaration*, std::vector<streamHandOffSite>> streamScheduleHandOffs;
  std::map<const ast::Declaration*, std::vector<streamBorrowSite>> streamAdapterBorrows;
  void checkStreamArgumentSource(ast::IdentifierUse* call, ast::Expression* argument);
  void classifyStreamHandOffs();
  void classifyStreamRebinds();
  std::vector<std::int64_t> ringRebindSites(const ast::Declaration* variable) const;
  void classifyStackAddressEscapes();
  // The lent-pointer escapes of the unit's functions, computed on first demand (lifetimes.cpp).
  const lentPointerEscapeTable& ensureLentPointerEscapes();
  std::optional<lentPointerEscapeTable> lentPointerEscapes;
  void classifyRelocatableElementBorrows();
  void classifyBodyElementBorrows(ast::Block* block);
  // Per function, the containers it or its callees grow or replace (growth.cpp).
  containerGrowthTable containerGrowths;
  // The lists of the bodies the shared-effect step walked, which the steps after it read again.
  std::shared_ptr<keptBodyUses> keptBodies;
  // Growth of arrays under a named window or a for-in walk (windows.cpp).
  void classifyWindowFrozenContainers();
  void classifyInferredReadOnlyParameters();
  // Marks the lends to read-only views that the callee could change (snapshots.cpp).
  void classifyBorrowSnapshots();
  bool borrowSiteNeedsSnapshot(const borrowSite& site) const;
  // Marks the strings that a task or a callee may write while they are lent (string_loans.cpp).
  void classifyStringLoans();
  bool calleeExtentWritesLoan(ast::IdentifierUse* call, const ostel::typesystem::FunctionTypeDescriptor* type,
                              ast::Declaration* argument) const;
  // Every string variable or parameter passed to a call in the bodies of the functions and the
  // program, with the call and the callee's type, in order, until `visit` answers false; false
  // when it stopped the walk.
  using stringLoanVisit = std::function<bool(ast::IdentifierUse* call, const ostel::typesystem::FunctionTypeDescriptor* type,
                                             ast::Declaration* lent)>;
  bool forEachStringLoan(const std::vector<ast::FunctionDeclaration*>& functions, const stringLoanVisit& visit);
  // Marks dying local dynamic arrays that an assignment may hand over (transfers.cpp).
  void classifyTransferSources();
  // The lowering kind of every generator (generator_lowerings.cpp).
  using suspensionMemoTable = std::unordered_map<const ast::FunctionDeclaration*, bool>;
  void classifyGeneratorLowerings();
  ast::GeneratorLowering classifyGeneratorBody(ast::FunctionDeclaration* generator, suspensionMemoTable& memo) const;
  void reportUnusedIdentifierWarnings();
  void reportErrorsForUninitializedPointers(ast::Node* node);
  void reportWarningsForUnusedIdentifiers(ast::Node* node);

  // ---- State -------------------------------------------------------------------------------------
  AnalyzerPass currentAnalyzerPass = 0;
  ast::Block* abstractSyntax = nullptr;
  ostel::token::TokenHandler* tokenHandler = nullptr;
  ast::GlobalRegistry* globalRegistry = nullptr;
  DeclarationResolution* declarationResolution = nullptr;
  ostel::platform::OutputKind outputBinaryKind = ostel::platform::OutputKind::None;
  ostel::platform::OutputKind outputCompilationKind = ostel::platform::OutputKind::None;
  std::string outputBinaryName;
  std::string outputCompilationName;
  ostel::platform::Optimization optimization{};
  bool remarks = false;
  bool fixedArena = false;
  bool importAttachFinal = false;
  // The policies of the frames pushed, each naming the root origin of its declaration, the
  // innermost frame last; and where each frame begins among them. A block has few protected
  // declarations, so a search from the end finds the innermost policy of a root without a table
  // made per frame.
  std::vector<declarationProtectionPolicy> protectedRoots;
  std::vector<std::size_t> declarationProtectionFrames;
  instantiationRegistry instantiations;
  // The registry of the analysis that made this one for an instance; none for a unit's own.
  instantiationRegistry* sharedInstantiations = nullptr;
  // Set on the analyses of an instance of a library's template: where their findings are shown.
  const libraryInstanceOrigin* libraryInstance = nullptr;
  // The sources of the unit's grafted templates; none when the driver gave none.
  const TemplateSources* templateSources = nullptr;
  // The resolution map an instance analysis is given when its parent has none.
  std::shared_ptr<DeclarationResolution> ownedResolution;
  std::int32_t errorDomainCount = 0;
  // The number of error domains the units before this one declare.
  std::int32_t errorDomainBase = 0;
  // The ids before those of the domains first built in the unit's generic instances, and how many
  // the instances built so far: an instance's analysis numbers from these instead.
  std::int32_t instanceErrorDomainBase = 0;
  std::int32_t instanceErrorDomainCount = 0;
  // The errors this analysis has reported so far.
  std::int64_t errorsReported = 0;
  // The declarations this analysis moved to waiting for an import.
  std::int64_t deferredImportsMade = 0;
  // While set, type names that do not resolve are not reported (see waitsForImportAnalysis).
  bool typeNamesAwaitImports = false;
  // Per function whose body a visit met: whether it is a generic template's.
  std::unordered_map<const ast::FunctionDeclaration*, bool> templateFunctionBodies;
  // Per name asked about: whether it is reserved or names a built-in type, and (once asked)
  // whether it names a standard-library function. Both depend on the name alone while a pass
  // runs: the contracts are loaded between passes, never during one.
  struct protectedNameAnswers {
    bool reservedOrBuiltIn = false;
    std::int8_t stdlibFunction = -1;  // -1: not asked yet
  };
  mutable std::unordered_map<std::string, protectedNameAnswers> reservedOrBuiltInAnswers;
  protectedNameAnswers& protectedNameAnswersFor(const std::string& name) const;
  // The function asked about last and its answer: a body's nodes come one after another.
  const ast::FunctionDeclaration* lastTemplateQuery = nullptr;
  bool lastTemplateAnswer = false;
  // Where nodes the analysis makes are allocated.
  ast::NodeArena* arena = nullptr;
  // Whether any declaration of the unit waited for an import when the call began. Only a waiting
  // declaration is revisited or asserted on, so without one pass 3 walks nothing and the deep
  // pass does not walk the statement scopes.
  bool declarationsWaited = true;
  // Called with every node a pass body or a visit is about to visit; tests record the order.
  std::function<void(ast::Node*)> visitObserver;
  // The children visitChildren is visiting, of every node whose children it visits now, the
  // innermost last: one list the nested calls share instead of a fresh list per node.
  std::vector<ast::Node*> pendingChildren;
};

// Type questions of the declaration and type-expression visits.
bool streamElementAdmitted(const TypeDescriptor* type);
bool standsAsErrorDomain(const TypeDescriptor* type);
// "not declared", or "declared as '<kind>'" for a data type of that name.
std::string describeFailsResolution(ast::Block* block, const std::string& name);
bool isAbsolutePinnableType(const TypeDescriptor* type);
// No dynamic array, string buffer or span, directly or in a field or element (pointers are not
// followed).
bool conformantElementTypeAdmitted(const TypeDescriptor* type);
bool typeContainsTracked(const TypeDescriptor* type);
// Tensor and tracked questions (tensor_operators.cpp, tracked_values.cpp).
bool tensorElementTypesAgree(const TypeDescriptor* a, const TypeDescriptor* b);
// The inner type of a tracked type; any other type as it is.
const TypeDescriptor* trackedValueHalf(const TypeDescriptor* type);
// float32 or float64 (a primitive of the fractional family).
bool isPrimitiveFloat(const TypeDescriptor* type);
// A primitive float, or a static or dynamic tensor over one, of either placement.
bool trackedInnerAdmitted(const TypeDescriptor* type);
// The nearest tape window above the node, walking through statements only.
ast::CompoundStatement* enclosingTapeWindow(ast::Node* node);
// The verb tables, by the routine's own name; none for a name without a row.
const deviceVerbRule* deviceVerbRuleOf(const std::string& name);
const trackedVerbRule* trackedVerbRuleOf(const std::string& name);
// Operand tests of the recorded verbs: static tensors only, extent-dynamic ones refused.
bool trackedVerbVectorOfFloat(const TypeDescriptor* type);
bool trackedVerbMatrixOfFloat(const TypeDescriptor* type);
bool trackedVerbTensorOfFloat(const TypeDescriptor* type);
bool trackedVerbIndexTensor(const TypeDescriptor* type);
// Operand tests of the device verbs.
bool deviceVerbMatrixOfFloat(const TypeDescriptor* type);
std::pair<std::int64_t, std::int64_t> deviceVerbFlattenedShape(const TypeDescriptor* type);
bool deviceVerbConformingVector(const TypeDescriptor* type, const TypeDescriptor* element, std::int64_t length);
bool deviceVerbTargetVector(const TypeDescriptor* type, std::int64_t rows);
bool isSupportedTensorElementType(const ostel::typesystem::TypeRegistry* registry, const TypeDescriptor* type);
bool isSupportedDeviceElementType(const ostel::typesystem::TypeRegistry* registry, const TypeDescriptor* type);
// Whether the node lies in the body of a generic template function (not an instance).
bool inGenericTemplateBody(const ast::Node* node);
// The exact sum, difference or product; zero for any other operator.
__int128 exactArithmeticResult(ast::ArithmeticOperator op, std::int64_t left, std::int64_t right);
// "int32", "int64" or "uint64": the narrowest machine integer holding the value ("int64" beyond all).
std::string smallestHoldingIntegerTypeName(__int128 value);
// "tensor", "dynamic array", "array", "record", or empty for a type compared by value.
std::string aggregateComparisonFamily(const TypeDescriptor* type);
// An integer literal (machine or compile-time) takes the wide-integer partner type when its value
// fits; true when it was re-typed.
bool adoptWideIntegerLiteral(ast::Expression* expression, const TypeDescriptor* type, const TypeDescriptor* partner);
// The operand of compile-time integer type (the left one first) with the other side's type.
std::tuple<ast::Expression*, const TypeDescriptor*, bool> comptimeOperandAndPartner(ast::Expression* left,
                                                                                     const TypeDescriptor* leftType,
                                                                                     ast::Expression* right,
                                                                                     const TypeDescriptor* rightType);
// A compile-time literal's value in decimal, else the expression's display text.
std::string expressionValueForDiagnostic(ast::Expression* expression);
// Both operands constant, each of an integral or the compile-time integer type.
bool comptimeFoldAdmitsOperands(ast::Expression* left, const TypeDescriptor* leftType, ast::Expression* right,
                                const TypeDescriptor* rightType);
// int32, int64 or uint64 for a value one of them holds (in that order), else a compile-time integer.
std::pair<std::any, const TypeDescriptor*> narrowComptimeFoldResult(const mpz_class& value,
                                                                    const ostel::typesystem::TypeRegistry* registry);
// A regex literal where a built-in string is wanted becomes a string literal of its pattern text.
bool adoptRegexLiteral(ast::Expression* expression, const TypeDescriptor* type, const TypeDescriptor* wanted);
// A dynamic array allocated into a place declared inside the loop, which each iteration drains.
bool allocationDrainedPerIteration(ast::AllocationExpression* allocation, const ast::Node* loop);
// Marks the node's current block, unless it is the root block, as a region owner.
void markEnclosingScopeAsRegionOwner(ast::Node* node);
// Marks the scope that declares the destination variable in the current activation, else the
// node's enclosing scope.
void markDestinationScopeAsRegionOwner(ast::Node* node, ast::Expression* destination);
// Marks the scope that declares the use's variable at any depth (none for the root block's).
void markDeclaringScopeAsRegionOwner(ast::IdentifierUse* use);
// Gives each aggregate-literal argument of the call its parameter's type, up to the first
// argument without a parameter; pointer and unknown parameter types impose nothing.
void imposeAggregateLiteralArgumentContext(ast::IdentifierUse* call,
                                           const ostel::typesystem::FunctionTypeDescriptor* function);
// The set constructor an expression is, when it stands in its contextual form; none otherwise.
ast::SetConstructorExpression* contextualSetConstructorExpression(ast::Expression* expression);
// How an expression reads in a message: its name or literal text, else its node kind.
std::string expressionDisplayText(ast::Expression* expression);
// The identifier use a place expression starts from, through selections and memory operations.
ast::IdentifierUse* extractBaseIdentifierUse(ast::Expression* expression);
// A generic parameter by its own capabilities, any other type by its kind's capabilities.
bool operandMeetsMemoryRequirements(const TypeDescriptor* type, ostel::typesystem::DataTypeCapability requirement);
// Address of a function's result variable whose type carries heap storage (it may grow in place).
bool resultVariableGrowthOperand(ast::MemoryOperation* operation, ast::VariableDeclaration* variable);
// Whether indices into the first `count` dimensions linearize within 2^63 - 1.
bool isLinearizationArithmeticSafe(const ostel::typesystem::ArrayTypeDescriptor* array, std::int64_t count);
// The selection is the very target of its parent assignment.
bool selectionIsAssignmentTarget(ast::SelectionOperation* selection);
// The primitive integral or logical type that stores an ordinal type, and true (type_expressions.cpp).
std::pair<const TypeDescriptor*, bool> resolveDirectOrdinalAddressingStorageType(const TypeDescriptor* type);
// The expression occurrences of the bound names of a conformant parameter in its body (usage.cpp).
std::int64_t conformantBoundUsageCount(const ast::ParameterDeclaration* parameter, const ast::ConformantSchema& schema);
// Primitive, integral and unsigned.
bool isUnsignedIntegerType(const TypeDescriptor* type);
// "a function", "a procedure", "a task", "a generator" or "a routine".
std::string routineKindNoun(const ast::Declaration* declaration);
// The callback slot of the callee's parameter at the place where the use stands as an argument.
const ostel::typesystem::CallbackSlot* callbackSlotForArgument(ast::IdentifierUse* use);
bool callbackShapeMatchesSlot(const ostel::typesystem::FunctionTypeDescriptor* callback,
                              const ostel::typesystem::FunctionTypeDescriptor* slot);
bool callbackTypeSatisfiesSlotType(const TypeDescriptor* callback, const TypeDescriptor* slot);
// A function with type parameters that is no generic instance.
bool isGenericTemplateFunction(const ast::Declaration* declaration);
// The fails domain of the routine whose body encloses the node (none without one) and its name
// ("the program body" outside every routine).
std::pair<const TypeDescriptor*, std::string> enclosingFailsDomain(ast::Node* node);
// Inside the handler statement of a clause whose binding has the none domain.
bool standsInNoneConsumptionHandler(ast::Node* node);
bool resolvesToGeneratorCallee(staticAnalysis& analysis, ast::IdentifierUse* use);
// The fails domains of the fallible tasks the block schedules, in order of first appearance.
std::vector<const TypeDescriptor*> scopeFailsDomains(ast::CompoundStatement* compound);
// The callee's function type; none when the declaration has no symbol or no known function type.
const ostel::typesystem::FunctionTypeDescriptor* calleeFunctionType(const ast::Declaration* declaration);
// The call is an argument of another call whose parameter at that place is a stream.
bool streamParameterTargetsArgument(ast::IdentifierUse* use);
// The place an 'address X' argument of a writable view lends, and true.
std::pair<ast::Expression*, bool> conformantAddressedArrayArgument(ast::Expression* argument);
// A parameter whose passing mode is not by constant value.
bool conformantArgumentViewIsWritable(ast::Expression* argument);

// The same type: one descriptor, or equal ones.
inline bool sameOrEqualType(const TypeDescriptor* a, const TypeDescriptor* b) { return a == b || (a != nullptr && a->Equal(b)); }
// Pre-order over the subtree with an explicit stack (children in order); `descend` answers
// whether to go below the node. Blocks are passed over.
void walkSubtree(ast::Node* node, const std::function<bool(ast::Node*)>& descend);
// The values stored into the variable by plain assignments (no field, element or dereference),
// in usage order.
std::vector<ast::Expression*> plainAssignmentSources(ast::Declaration* declaration);
// The declaration's block depth plus the compound statements between it and its block.
std::int64_t scopeDepthOf(const ast::Declaration* declaration);
// The nearest enclosing concurrent compound statement within the activation, walking parents
// while they are statements; none otherwise.
ast::CompoundStatement* enclosingConcurrentBlock(ast::Node* node);

// The object behind Analyzer.
class semanticAnalyzer final : public Analyzer {
 public:
  analyzer::ConstantFoldingResult ConstantFoldingResult() const override { return constantFoldingResult; }
  std::int32_t InstanceErrorDomainCount() const override { return instanceErrorDomainCount; }
  void PerformSemanticAnalysis(AnalyzerPass pass) override;
  void SetTemplateSources(TemplateSources sources) override { templateSources = std::move(sources); }

  // Runs the post-deep steps in order while the unit stays free of errors.
  void runPostDeepSteps(staticAnalysis& analysis);

  std::int64_t lastAnalyzerPass = 0;
  ast::Block* abstractSyntax = nullptr;
  ostel::token::TokenHandler* tokenHandler = nullptr;
  ast::GlobalRegistry* globalRegistry = nullptr;
  DeclarationResolution* declarationResolution = nullptr;
  ostel::platform::OutputKind outputBinaryKind = ostel::platform::OutputKind::None;
  std::string outputBinaryName;
  std::string outputCompilationName;
  ostel::platform::Optimization optimization{};
  bool remarks = false;
  bool fixedArena = false;
  analyzer::ConstantFoldingResult constantFoldingResult;
  ostel::platform::OutputKind outputCompilationKind = ostel::platform::OutputKind::None;
  bool importAttachFinal = false;
  ast::NodeArena* arena = nullptr;
  // The number of error domains the units before this one declare.
  std::int32_t errorDomainBase = 0;
  // Where the ids of the domains the unit's generic instances build begin; unset, after the unit's own.
  std::optional<std::int32_t> instanceErrorDomainBase;
  std::int32_t instanceErrorDomainCount = 0;
  // Called before each post-deep step with its name; tests use it to stand in for a step.
  std::function<void(staticAnalysis&, std::string_view)> postDeepStepObserver;
  // Handed to the call's analysis.
  std::function<void(ast::Node*)> visitObserver;
  TemplateSources templateSources;
};

}  // namespace vorn::analyzer
