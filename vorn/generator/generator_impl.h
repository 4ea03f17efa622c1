// The generator record: the tree visitor that appends the unit's instructions, with the
// expression stack by which each expression visit hands its value to the visit that asked for it.
#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostel/support/identity_table.h"
#include "quarvel/intermediate/code.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/queries.h"
#include "vorn/ast/visitor.h"
#include "vorn/generator/copies.h"
#include "vorn/generator/expressions.h"
#include "vorn/generator/field_index_places.h"
#include "vorn/generator/generator.h"
#include "vorn/generator/layouts.h"

namespace vorn::regex {
struct Machine;
}

namespace vorn::generator {

namespace qi = quarvel::intermediate;

// Thrown inside a generation to end it at a construct that is not lowered yet; Generate turns it
// into its returned error.
struct UnsupportedConstruct {
  Error Diagnostic;
};

// A visitor whose every operation reaches a construct without a lowering of its own yet; the
// generator overrides the ones it lowers.
class stoppingVisitor : public ast::Visitor {
 public:
  [[noreturn]] virtual void stopVisit(ast::Node* node) const = 0;

#define VORN_GENERATOR_VISIT_1(name, iface) \
  void Visit##name(ast::iface* node) override { stopVisit(node); }
#define VORN_GENERATOR_VISIT_0(name, iface)
#define VORN_GENERATOR_VISIT(value, name, display, iface, category, visited) \
  VORN_GENERATOR_VISIT_##visited(name, iface)
  VORN_AST_NODE_KINDS(VORN_GENERATOR_VISIT)
#undef VORN_GENERATOR_VISIT
#undef VORN_GENERATOR_VISIT_0
#undef VORN_GENERATOR_VISIT_1
};

// A record type whose cells a region drain releases through its synthesized field-dispose
// procedure, with the marker the runtime's pop answers for such a cell.
struct typedDrainContainer {
  std::string typeName;
  std::int64_t marker = 0;
  std::string calleeName;
  std::int64_t calleeDepth = 0;
};

// The body block of the enclosing function of that name, none for the node's own function or
// when only the root has the name.
ast::Block* untilOwnerBlock(ast::Node* node, const std::string& name);

class generator final : public Generator, public stoppingVisitor {
 public:
  generator(ast::Block* root, std::shared_ptr<ostel::token::TokenHandler> tokenHandler, GeneratorOptions options);

  CodeGenerationResult CodeGeneration() const override { return codeGeneration; }
  Error Generate() override;
  std::shared_ptr<qi::IntermediateCodeUnit> GetIntermediateCodeUnit() const override { return intermediateCode; }

  // The expression stack. Every entry is a temporary; anything else, and a pop from the empty
  // stack, raises 11011.
  void storeExpressionResult(ast::Block* block, const qi::Address* address);
  // The temporary entered into its block's list, as every temporary of the block's code is.
  void registerTemporary(ast::Block* block, const qi::Address* address);
  const qi::Address* loadExpressionResult();
  void restoreExpressionResult(const qi::Address* address);
  std::size_t expressionDepth() const { return expressionStack.size(); }

  // Ends generation at the node's token with the 11016 stop naming the construct.
  [[noreturn]] void stop(const ast::Node* node, const std::string& construct) const;
  [[noreturn]] void stop(std::int64_t tokenIndex, const std::string& construct) const;
  [[noreturn]] void stopVisit(ast::Node* node) const override { stop(node, ast::String(node->Kind())); }
  // Stops at the first variable or parameter the analysis left without a tree symbol; otherwise
  // answers the nodes outside generic templates and expressions in pre-order, the order the
  // symbols are made in.
  std::vector<ast::Node*> refuseUnsettledDeclarations();
  // Per block, the declarations of the scopes its statements own, in the order the refusal pass met
  // them (pre-order, as visitBlockDeclarations would find them); blocks without any are absent.
  ostel::support::IdentityMap<ast::Block, std::vector<ast::Declaration*>> statementScopeDeclarations;
  // Whether statementScopeDeclarations is the whole answer (every statement scope declared only
  // variables); else the blocks are walked for their statements' declarations.
  bool statementScopesNoted = false;
  // The declarations the refusal pass met, walked or in statement scopes: at most that many are
  // asked for their symbols, so symbolOf's answers are given their room at once.
  std::size_t declarationCount = 0;

  // Routines: the program's entry and one routine per function body.
  void VisitBlock(ast::Block* block) override;
  void visitRootBlock(ast::Block* block);
  void visitNestedBlock(ast::Block* block);
  // The declarations of the block other than its functions, then those of the scopes inside its
  // statement; its functions come after the routine is complete.
  void visitBlockDeclarations(ast::Block* block);
  void visitBlockFunctions(ast::Block* block);
  // The set-up steps of a routine, in their order; those not lowered yet stop when they apply
  // (setup.cpp).
  void emitDefaultOrdinalFills(ast::Block* block);
  void setupFailureChannelSlot(ast::Block* block);
  void setupTaskScopeSlot(ast::Block* block);
  void setupTaskBodyPrologue(ast::Block* block);
  void setupDeferOwner(ast::Block* block);
  void emitBlockDescriptorHomes(ast::Block* block);
  void emitByValueDynamicArrayParameterCopies(ast::Block* block);
  void emitConformantBoundInitialization(ast::Block* block);
  std::string blockLeaveLabel(ast::Block* block) const;
  // A generator body counts its lowering, and a stackful one its reason.
  void countGeneratorLowering(ast::GeneratorLowering lowering);
  // The block's return variable as a local variable operand.
  const qi::Address* returnVariableAddress(ast::Block* block);

  // Declarations: variables get their addresses; constants, types, imports and generic
  // templates emit nothing; a function lowers its body.
  void VisitVariableDeclaration(ast::VariableDeclaration* node) override;
  void VisitFunctionDeclaration(ast::FunctionDeclaration* node) override;
  void VisitSignatureDeclaration(ast::SignatureDeclaration*) override {}
  void VisitConstantDeclaration(ast::ConstantDeclaration*) override {}
  void VisitDataTypeDeclaration(ast::DataTypeDeclaration*) override {}
  void VisitImportDeclaration(ast::ImportDeclaration*) override {}
  void VisitGenericDeclaration(ast::GenericDeclaration*) override {}
  void VisitRecordFieldDeclaration(ast::RecordFieldDeclaration*) override {}
  void VisitBitrecordFieldDeclaration(ast::BitrecordFieldDeclaration*) override {}
  void VisitRecordTypeExpression(ast::RecordTypeExpression*) override {}
  void VisitArrayTypeExpression(ast::ArrayTypeExpression*) override {}
  void VisitSetTypeExpression(ast::SetTypeExpression*) override {}
  void VisitBitsetTypeExpression(ast::BitsetTypeExpression*) override {}
  void VisitWideIntegerTypeExpression(ast::WideIntegerTypeExpression*) override {}
  void VisitBitrecordTypeExpression(ast::BitrecordTypeExpression*) override {}
  void VisitSubrangeTypeExpression(ast::SubrangeTypeExpression*) override {}
  void VisitEnumTypeExpression(ast::EnumTypeExpression*) override {}
  void VisitErrorDomainTypeExpression(ast::ErrorDomainTypeExpression*) override {}
  void VisitFileTypeExpression(ast::FileTypeExpression*) override {}

  // Statements.
  void VisitCompoundStatement(ast::CompoundStatement* node) override;

  // Uses and stores of names.
  void VisitIdentifierUse(ast::IdentifierUse* use) override;
  void VisitAssignmentStatement(ast::AssignmentStatement* node) override;
  // The unit's symbol of the declaration; 11012 without a tree symbol, 11013 when the unit has none.
  // Inline: asked at nearly every use of a name, and nearly always answered already.
  const qi::SymbolPtr& symbolOf(ast::Declaration* declaration) {
    if (const qi::SymbolPtr* const* known = declarationSymbols.Find(declaration)) return **known;
    return symbolFirstAsked(declaration);
  }
  // The symbol of a declaration symbolOf has no answer for yet, entered into the answers.
  const qi::SymbolPtr& symbolFirstAsked(ast::Declaration* declaration);
  // The unit's symbol of a declaration that has a tree symbol, or none when the unit has none; a
  // found symbol is kept among symbolOf's answers.
  const qi::SymbolPtr* knownSymbolOf(ast::Declaration* declaration) {
    if (const qi::SymbolPtr* const* known = declarationSymbols.Find(declaration)) return *known;
    return knownSymbolFirstAsked(declaration);
  }
  const qi::SymbolPtr* knownSymbolFirstAsked(ast::Declaration* declaration);
  // The answers of symbolOf, asked at nearly every use of a name: a declaration's unit name is
  // set before the walk, and the walk enters only names of its own making, so an answer holds for
  // the whole generation. The symbols are kept in a deque, whose elements never move, because
  // callers hold the reference while they lower more uses.
  ostel::support::IdentityMap<ast::Declaration, const qi::SymbolPtr*> declarationSymbols;
  std::deque<qi::SymbolPtr> declarationSymbolsHeld;
  const qi::Address* identifierPlace(ast::IdentifierUse* use, const qi::SymbolPtr& symbol, ast::Declaration* declaration,
                                     qi::MemoryModifier modifier);
  // The operand of a variable's or parameter's place, by a symbol of symbolOf's answers, which
  // live as long as the generator. A routine reads and writes its few names again and again: the
  // operand of one symbol, level difference and modifier is kept in a small table and shared.
  // Inline: the kept operand nearly always answers, and only a new one is made out of line.
  const qi::Address* symbolPlace(const qi::SymbolPtr& symbol, bool parameter, std::int64_t depth,
                                 qi::MemoryModifier modifier) {
    const std::uint32_t shape = static_cast<std::uint32_t>(modifier) << 1 | (parameter ? 1u : 0u);
    const std::uint64_t mixed = (reinterpret_cast<std::uintptr_t>(symbol.get()) >> 4 ^
                                 static_cast<std::uint64_t>(depth) << 40 ^ static_cast<std::uint64_t>(shape) << 56) *
                                0x9E3779B97F4A7C15ull;
    keptPlace& kept = placeOperands[static_cast<std::size_t>(mixed >> 40) & (kPlaceOperandSlots - 1)];
    if (kept.symbol == symbol.get() && kept.depth == depth && kept.shape == shape) return kept.operand;
    kept = {symbol.get(), depth, shape, symbolPlaceMade(symbol, parameter, depth, modifier)};
    return kept.operand;
  }
  // One pointer type per target for the whole unit: a pointer type holds nothing but its target.
  const ostel::typesystem::TypeDescriptor* pointerTo(const ostel::typesystem::TypeDescriptor* type) const;
  mutable ostel::support::IdentityMap<ostel::typesystem::TypeDescriptor, const ostel::typesystem::TypeDescriptor*>
      pointerTypes;

  // Literals.
  void VisitLiteralUse(ast::LiteralUse* use) override;
  void lowerBitsetConstantLiteral(ast::Block* block, ast::LiteralUse* use);
  // One bit, or the bits low to high, set in the bitset.
  void appendBitsetLiteralSetOne(ast::Block* block, const qi::Address* bitset,
                                 const ostel::typesystem::TypeDescriptor* indexType, std::int64_t index,
                                 std::int64_t tokenIndex);
  void appendBitsetLiteralSetRange(ast::Block* block, const qi::Address* bitset,
                                   const ostel::typesystem::TypeDescriptor* indexType, std::int64_t low,
                                   std::int64_t high, std::int64_t tokenIndex);
  // copyLiteral of the value under a fresh label (both in the block's literal list) into a new
  // temporary left on the stack; gives the label, whose text is its name.
  const qi::Address* pushCopiedLiteral(ast::Block* block, const ostel::typesystem::TypeDescriptor* type, qi::Value value,
                                std::int64_t tokenIndex);
  const qi::Address* materializeOrdinalLiteral(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                               std::int64_t value, std::int64_t tokenIndex);

  // Held temporaries and ordinal loop steps. A held temporary is registered in its block as a
  // pushed one is, but never goes onto the stack: it is returned.
  const qi::Address* heldInstruction(ast::Block* block, qi::Operation operation, const qi::Address* arg1,
                                     const qi::Address* arg2, const qi::Address* temporary,
                                     std::vector<std::string> labels, std::int64_t tokenIndex);
  const qi::Address* heldCastTemporary(ast::Block* block, const qi::Address* source,
                                       const ostel::typesystem::TypeDescriptor* target, std::int64_t tokenIndex);
  const qi::Address* heldArithmeticTemporary(ast::Block* block, qi::Operation operation, const qi::Address* left,
                                             const qi::Address* right, const ostel::typesystem::TypeDescriptor* type,
                                             std::int64_t tokenIndex);
  // The built-in type in which the ordinal type steps; 11035 for a type without one.
  const ostel::typesystem::TypeDescriptor* ordinalLoopArithmeticType(const ostel::typesystem::TypeDescriptor* type) const;
  // The built-in type of the primitive, asked of the registry once per primitive.
  const ostel::typesystem::TypeDescriptor* builtInPrimitive(ostel::typesystem::PrimitiveDataType primitive) const;
  const qi::Address* castUnlessOfType(ast::Block* block, const qi::Address* value,
                                      const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  const qi::Address* ordinalLoopCompare(ast::Block* block, qi::Operation operation, const qi::Address* left,
                                        const qi::Address* right, const ostel::typesystem::TypeDescriptor* type,
                                        std::int64_t tokenIndex);
  // lessEqual upward, greaterEqual downward (direction 1), into a bool left on the stack.
  const qi::Address* ordinalLoopComparison(ast::Block* block, int direction, const qi::Address* left,
                                           const qi::Address* right, const ostel::typesystem::TypeDescriptor* type,
                                           std::int64_t tokenIndex);
  const qi::Address* ordinalLoopEquality(ast::Block* block, const qi::Address* left, const qi::Address* right,
                                         const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  // The bound's value in the type: evaluated, popped and cast unless it has the type already.
  const qi::Address* captureEvaluatedOrdinalLoopBound(ast::Block* block, ast::Expression* bound,
                                                      const ostel::typesystem::TypeDescriptor* type,
                                                      std::int64_t tokenIndex);
  // The value one step up (or down, direction 1), in the ordinal type.
  const qi::Address* ordinalLoopStep(ast::Block* block, const qi::Address* value,
                                     const ostel::typesystem::TypeDescriptor* type, int direction,
                                     std::int64_t tokenIndex);

  // Small emitters.
  // The label's literal operand. A jump and its target name one label, and so do a routine's
  // prologue, epilogue and return: the operands of one text are one record, kept in a small table
  // by the text's end (the digits of a fresh label), so that a use finds the operand made before it
  // without hashing the whole text. Operands are read-only, so sharing them changes nothing.
  const qi::Address* labelLiteral(const std::string& label);
  // The operand of the block's next label, for a label used only where it is made (a literal's
  // copy): the name is written straight into the operand's own text.
  const qi::Address* singleUseLabelLiteral(ast::Block* block);
  // Inline, as symbolPlace: the kept operand nearly always answers.
  const qi::Address* integerLiteral(const char* type, std::int64_t value) {
    const ostel::typesystem::TypeDescriptor* literalType = builtIn(type);
    keptLiteral& kept = literalSlot(literalType, scalarKind::Integer, static_cast<std::uint64_t>(value));
    if (kept.holds(literalType, scalarKind::Integer, static_cast<std::uint64_t>(value))) return kept.operand;
    return keepLiteral(kept, literalType, scalarKind::Integer, static_cast<std::uint64_t>(value), qi::Value(value));
  }
  // The operand of a literal value. Routines copy the same few numbers again and again (the loop
  // bounds and steps, the offsets of descriptor words): the operand of a boolean, integer or float
  // of a type is kept in a small table by its value and shared, as labelLiteral shares a label's.
  // Any other value gets an operand of its own.
  const qi::Address* literalOperand(const ostel::typesystem::TypeDescriptor* type, qi::Value&& value);
  // A fresh temporary of the block holding the literal value (copyLiteral with a fresh label,
  // both in the block's literal list), registered through the stack.
  const qi::Address* heldLiteralTemporary(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                          qi::Value value, std::int64_t tokenIndex);
  // One argument per argument, then callRuntime of the function's number into the result (none
  // for a routine without result).
  void emitRuntimeCall(ast::Block* block, std::int64_t function, const std::vector<const qi::Address*>& arguments,
                       const qi::Address* result, std::int64_t tokenIndex);
  // A registered pointer temporary holding the place's address; not pushed.
  const qi::Address* emitTemporaryAddress(ast::Block* block, const qi::Address* place, std::int64_t tokenIndex);
  // A registered int64 temporary holding the value; not pushed.
  const qi::Address* emitMaterializedIntegerLiteral(ast::Block* block, std::int64_t value, std::int64_t tokenIndex);
  const qi::Address* newTemporary(ast::Block* block, const ostel::typesystem::TypeDescriptor* type);
  // Inline: the lowerings ask at nearly every instruction, and a text's pair of slots nearly always
  // holds it.
  const ostel::typesystem::TypeDescriptor* builtIn(const char* name) const {
    const std::size_t at = builtInTextSlot(name);
    if (builtInTypesByText[at].first == name) return builtInTypesByText[at].second;
    if (builtInTypesByText[at ^ 1].first == name) return builtInTypesByText[at ^ 1].second;
    return builtInFirstAsked(name);
  }
  // The type of a name's text that its pair of slots does not hold, entered into the pair.
  const ostel::typesystem::TypeDescriptor* builtInFirstAsked(const char* name) const;
  // A pair of slots per text address, chosen by a multiplicative hash of the address: two of the few
  // texts asked for at nearly every instruction can meet in one slot, and taking turns in it would
  // send their asks to the slow path by the ten thousand. Three texts that meet in one pair take
  // turns in its first slot.
  static std::size_t builtInTextSlot(const char* name) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name));
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> (64 - kBuiltInTextSlotBits));
  }
  // The built-in types already asked for by name: the lowerings ask for the same few at nearly
  // every instruction, and the registry's answer never changes.
  mutable std::vector<std::pair<std::string, const ostel::typesystem::TypeDescriptor*>> builtInTypes;
  // The same answers by the address of the name's text. The name must be a literal (text that
  // never changes): the linker keeps each once, so one pointer comparison usually finds the type.
  static constexpr int kBuiltInTextSlotBits = 6;
  mutable std::array<std::pair<const char*, const ostel::typesystem::TypeDescriptor*>, 1u << kBuiltInTextSlotBits>
      builtInTypesByText{};
  // The answers of builtInPrimitive, by the primitive's number.
  mutable std::array<const ostel::typesystem::TypeDescriptor*,
                     static_cast<std::size_t>(ostel::typesystem::PrimitiveDataType::Unicode) + 1>
      builtInPrimitives{};

  // Places and hidden variables (places.cpp).
  // A new address of the place's variant with the modifier and a copy of the projection (none
  // for none); 11011 for a literal, the empty address or none. Without a projection, the one made
  // for the place and modifier before, while its slot keeps it (see cloneThroughKeptProjection).
  const qi::Address* cloneSelectionBaseAddress(const qi::Address* address, qi::MemoryModifier modifier,
                                               const qi::AddressProjection* projection);
  // The same for a projection that keptSelectionProjection gave, or none: such a record stays
  // while the generator lives, so the clone made for the place, modifier and projection before is
  // handed out again while its slot keeps it. Any other projection may be gone after the call.
  const qi::Address* cloneThroughKeptProjection(const qi::Address* address, qi::MemoryModifier modifier,
                                                const qi::AddressProjection* projection);
  // The new clone either of them hands out.
  const qi::Address* newSelectionBaseClone(const qi::Address* address, qi::MemoryModifier modifier,
                                           const qi::AddressProjection* projection);
  // The clones of places read or written through no projection or a kept one, by place, modifier
  // and projection: a routine goes through the same variables and fields again and again, and
  // operands are read-only once made, so each read may share the clone the first one made.
  struct keptClone {
    const qi::Address* place = nullptr;
    qi::MemoryModifier modifier = qi::MemoryModifier::Value;
    const qi::AddressProjection* projection = nullptr;
    const qi::Address* clone = nullptr;
  };
  static constexpr std::size_t kKeptCloneSlots = 1024;
  std::array<keptClone, kKeptCloneSlots> keptClones{};
  // One store (storeVariable, storeStructureField or storeArrayElement) of the value into a clone
  // of the base; the empty second operand when there is no index. A projection kept marks one
  // that keptSelectionProjection gave, whose clones are shared.
  qi::Instruction* appendProjectedStoreInstruction(const qi::Address* base, qi::MemoryModifier modifier,
                                                   const qi::AddressProjection* projection, const qi::Address* value,
                                                   const qi::Address* index, std::int64_t tokenIndex,
                                                   qi::Operation operation, bool keptProjection = false);
  // A pointer to the type with the type's own origin.
  const ostel::typesystem::TypeDescriptor* pointerToSelectionType(ast::Block* block,
                                                                  const ostel::typesystem::TypeDescriptor* type) const;
  std::optional<qi::AddressProjection> buildSelectionIndexProjection(
      const std::vector<const ostel::typesystem::StructureField*>& fieldPath,
      const ostel::typesystem::TypeDescriptor* indexedType, const ostel::typesystem::TypeDescriptor* leafType,
      std::int64_t lowerBound) const;
  // What buildSelectionIndexProjection gives, made once for each path, indexed type, leaf type
  // and bound: a projection depends on those alone and is read-only (an operand that takes it
  // copies it), and a unit's selections go through the same few paths in routine after routine.
  // The field path's own projection for no indexed type; none for an empty path.
  const qi::AddressProjection* keptSelectionProjection(
      const std::vector<const ostel::typesystem::StructureField*>& fieldPath,
      const ostel::typesystem::TypeDescriptor* indexedType = nullptr,
      const ostel::typesystem::TypeDescriptor* leafType = nullptr, std::int64_t lowerBound = 0);
  struct keptProjectionKey {
    std::vector<const ostel::typesystem::StructureField*> fieldPath;
    const ostel::typesystem::TypeDescriptor* indexedType;
    const ostel::typesystem::TypeDescriptor* leafType;
    std::int64_t lowerBound;
  };
  // A key to search by, over the caller's path: a search copies no path.
  struct keptProjectionProbe {
    std::span<const ostel::typesystem::StructureField* const> fieldPath;
    const ostel::typesystem::TypeDescriptor* indexedType;
    const ostel::typesystem::TypeDescriptor* leafType;
    std::int64_t lowerBound;
  };
  struct keptProjectionHash {
    using is_transparent = void;
    static std::size_t of(std::span<const ostel::typesystem::StructureField* const> path, const void* indexed,
                          const void* leaf, std::int64_t lower) {
      std::size_t hash = std::hash<const void*>{}(indexed) ^ (std::hash<const void*>{}(leaf) << 1) ^
                         std::hash<std::int64_t>{}(lower);
      for (const auto* field : path) hash = hash * 31 + std::hash<const void*>{}(field);
      return hash;
    }
    std::size_t operator()(const keptProjectionKey& key) const {
      return of(key.fieldPath, key.indexedType, key.leafType, key.lowerBound);
    }
    std::size_t operator()(const keptProjectionProbe& key) const {
      return of(key.fieldPath, key.indexedType, key.leafType, key.lowerBound);
    }
  };
  struct keptProjectionEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.indexedType == b.indexedType && a.leafType == b.leafType && a.lowerBound == b.lowerBound &&
             std::equal(a.fieldPath.begin(), a.fieldPath.end(), b.fieldPath.begin(), b.fieldPath.end());
    }
  };
  std::unordered_map<keptProjectionKey, std::optional<qi::AddressProjection>, keptProjectionHash, keptProjectionEqual>
      keptProjections;
  // The unit's symbol of the use's declaration; 11012 without a declaration or tree symbol, 11013
  // when the unit has none.
  const qi::SymbolPtr& lookupAssignmentIdentifierSymbol(ast::IdentifierUse* use);
  // A new block-local variable the program cannot name, and its address.
  const qi::Address* forInHiddenVariable(ast::Block* block, const ostel::typesystem::TypeDescriptor* type);
  // Enters a variable of the block that only the generated code declares, numbered, and gives its
  // listed operand; a failure channel's slot is marked as one.
  const qi::Address* newHiddenVariable(ast::Block* block, const std::string& name,
                                       const ostel::typesystem::TypeDescriptor* type, std::int64_t usage,
                                       bool channelSlot = false);
  const qi::Address* forInHiddenLoad(ast::Block* block, const qi::Address* place,
                                     const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  // A registered integer temporary of the type holding the value; not pushed.
  const qi::Address* copyIntegerLiteralToTemporary(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                                   std::int64_t value, std::int64_t tokenIndex);
  // The address of a named int64 variable (a defer or region head) across the depth difference.
  const qi::Address* emitLoadDeferHeadAddress(ast::Block* block, const std::string& name, std::int64_t depthDifference,
                                              std::int64_t tokenIndex);
  const qi::Address* emitRegionHeadAddress(ast::Block* block, const std::string& name, ast::Block* owner,
                                           std::int64_t tokenIndex);
  const qi::Address* emitVariableAddress(ast::Block* block, const qi::SymbolPtr& symbol, std::int64_t tokenIndex);
  std::int64_t stringCodeUnitByteSize() const;

  // Scope and result regions (regions.cpp).
  struct regionHead {
    std::string name;
    ast::Block* block = nullptr;
  };
  struct openScope {
    ast::ScopeOwner* scope = nullptr;
    std::string headName;
    ast::Block* block = nullptr;
  };
  bool openScopeRegion(ast::CompoundStatement* statement);
  void resetScopedVariables(ast::CompoundStatement* statement);
  void emitScopedVariableReset(ast::Block* block, ast::VariableDeclaration* variable, std::int64_t tokenIndex);
  void closeScopeRegion(ast::CompoundStatement* statement);
  void emitScopeDrain(ast::ScopeOwner* scope, const std::string& headName, ast::Block* block, std::int64_t tokenIndex);
  // What runs when the routine is left: the drains of the memory scopes open at this point,
  // innermost first (marks, streams, task scopes and deferred statements are not lowered yet, so
  // none of them can be open).
  void emitDeferredStatements(ast::Block* block, bool cancelling, std::int64_t tokenIndex);
  std::optional<regionHead> scopeChainHead(ast::ScopeOwner* owner) const;
  std::optional<regionHead> declaringScopeHead(ast::Expression* destination) const;
  const qi::Address* emitResultRegionHead(ast::Block* block, std::int64_t tokenIndex);
  const qi::Address* emitResultRegionMark(ast::Block* block, std::int64_t tokenIndex);
  void emitResultRegionRelease(ast::Block* block, const qi::Address* mark, std::int64_t tokenIndex);
  // The mark taken before a statement whose values are built in the result region only for its
  // own use; none for a statement that needs no window.
  const qi::Address* openResultWindow(ast::Statement* statement);
  const qi::Address* openExpressionResultWindow(ast::Block* block, ast::Expression* expression, std::int64_t tokenIndex);
  // With a mark the whole condition becomes one value, the window is released and one conditional
  // jump follows; without one the condition short-circuits through branchOnCondition.
  void branchOnConditionReleasing(ast::Expression* condition, bool jumpWhenTrue, const std::string& label,
                                  const qi::Address* mark);
  // A shift count brought to the type of the value it shifts (shift_counts.cpp).
  const qi::Address* shiftCountOfValueType(ast::Block* block, const qi::Address* count,
                                           const ostel::typesystem::TypeDescriptor* valueType, std::int64_t tokenIndex);
  bool statementOpensResultWindow(ast::Statement* statement);
  bool subtreeReachesUpLevelResultWrite(ast::Node* node, bool isRoot);
  bool functionResultWrittenUpLevel(ast::FunctionDeclaration* function);
  // The head for the copies into a destination of the current activation: its declaring scope's
  // head, else the function's defer head, else a literal 0.
  const qi::Address* declaringScopeCopyHead(ast::Block* block, ast::Expression* target, std::int64_t tokenIndex);
  const qi::Address* currentActivationCopyHead(ast::Block* block, std::int64_t tokenIndex);

  // Assignments and calls (assignments.cpp, calls.cpp).
  void VisitCallStatement(ast::CallStatement* node) override;
  void identifierAssignmentStatement(ast::AssignmentStatement* statement, const qi::Address* value);
  // The ordinary case of the lowerings that later work builds: false when the construct is not
  // theirs, the 11016 stop when it is.
  // Each takes the target's type, asked once per assignment.
  bool lowerTensorAssignment(ast::AssignmentStatement* statement, const ostel::typesystem::TypeDescriptor* target);
  bool lowerElidedCallAssignment(ast::AssignmentStatement* statement, const ostel::typesystem::TypeDescriptor* target);
  bool lowerStreamVariableBind(ast::AssignmentStatement* statement, const ostel::typesystem::TypeDescriptor* target);
  // Copies of heap positions; a type without any plants nothing.
  std::vector<const qi::Address*> snapshotAggregateHeapDescriptors(ast::Block* block, const qi::Address* destination,
                                                                   const ostel::typesystem::TypeDescriptor* type,
                                                                   bool includeStrings, std::int64_t tokenIndex);
  void emitAggregateHeapValueCopies(ast::Block* block, const qi::Address* destination,
                                    const ostel::typesystem::TypeDescriptor* type, const qi::Address* head,
                                    const std::vector<const qi::Address*>& snapshot, bool includeStrings,
                                    std::int64_t tokenIndex);
  void lowerCall(ast::IdentifierUse* use);
  // Regex literal calls (regex_calls.cpp): Matches, Count and Find with a literal pattern expand
  // into an inline walk of the pattern's automaton, whose tables are constants of the unit.
  struct regexLiteralCall {
    std::string verb;
    const regex::Machine* machine = nullptr;
    bool recognized = false;
  };
  regexLiteralCall regexLiteralRealizedCall(ast::IdentifierUse* use);
  // Leaves the call's value on the stack.
  void emitRegexLiteralCall(ast::Block* block, ast::IdentifierUse* use, const std::string& verb,
                            const regex::Machine& machine);
  // Each pattern text's automaton (none when the regex compiler refuses the text) and its tables,
  // made at the text's first call in the unit.
  struct regexPattern;
  std::unordered_map<std::string, std::shared_ptr<regexPattern>> regexPatterns;
  // The calling sequence of an ordinary call over its evaluated arguments (call_lowering.cpp).
  void emitOrdinaryCall(ast::IdentifierUse* use, ast::SignatureDeclaration* callee, const qi::SymbolPtr& calleeSymbol,
                        const ostel::typesystem::FunctionTypeDescriptor* type, const std::string& calleeName,
                        std::vector<const qi::Address*> arguments);
  // Replaces the string and string-array arguments of a C callee by converted copies; gives how
  // many it made.
  std::int64_t emitCBoundaryMarshaling(ast::Block* block, const ostel::typesystem::FunctionTypeDescriptor* type,
                                       std::vector<const qi::Address*>& arguments, std::int64_t tokenIndex);
  void emitCBoundaryMarshalingRelease(ast::Block* block, std::int64_t copies, std::int64_t tokenIndex);
  void expandViewFormatBounds(ast::Block* block, const ostel::typesystem::FunctionTypeDescriptor* type,
                              std::vector<const qi::Address*>& arguments, std::vector<ast::Expression*>& expressions,
                              std::int64_t tokenIndex);
  // The name of a new variadic-call symbol listing the extra arguments, recorded on the callee.
  std::string describeVariadicCall(ast::Block* block, ast::SignatureDeclaration* callee,
                                   const qi::SymbolPtr& calleeSymbol,
                                   const ostel::typesystem::FunctionTypeDescriptor* type,
                                   const std::vector<const qi::Address*>& arguments);
  // The argument's copy in the result region, made for a callee that reads it while its root may
  // change: the operand to pass instead.
  const qi::Address* emitArgumentBorrowSnapshot(ast::Block* block, const qi::Address* argument,
                                                const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  // The element an indexed place selects, its indexes evaluated and checked, as the base the place's
  // remaining fields are reached from.
  selectionChainState selectionPlaceElementBase(ast::Block* block, const qi::Address* root, std::int64_t tokenIndex,
                                                const fieldIndexPlace& place);
  // Loads the last pointer field before the path's final field, moving the state onto it; gives the
  // fields after it.
  std::vector<const ostel::typesystem::StructureField*> cutSelectionFieldPathAtPointerHop(
      ast::Block* block, selectionChainState& state, const std::vector<const ostel::typesystem::StructureField*>& path,
      std::int64_t tokenIndex);
  void emitOwningSlotClear(ast::Expression* place, const ostel::typesystem::TypeDescriptor* pointerType,
                           std::int64_t tokenIndex);
  // Conformant array arguments (conformant_views.cpp): the view descriptor of an argument the
  // argument rules view; none for an argument passed as a value.
  const qi::Address* conformantArgument(ast::Block* block, ast::Expression* argument,
                                        const ostel::typesystem::TypeDescriptor* view, std::int64_t tokenIndex);
  struct conformantHome {
    const qi::Address* address = nullptr;
    std::vector<const ostel::typesystem::StructureField*> fields;
  };
  const qi::Address* conformantSymbolHomeAddress(ast::IdentifierUse* use, qi::MemoryModifier modifier);
  conformantHome conformantPlaceHome(ast::Expression* place, qi::MemoryModifier modifier);
  const qi::Address* conformantArrayAddressTemporary(ast::Block* block, ast::Expression* place,
                                                     const ostel::typesystem::TypeDescriptor* pointerType,
                                                     std::int64_t tokenIndex);
  const qi::Address* conformantViewDescriptorTemporary(ast::Block* block, const ostel::typesystem::TypeDescriptor* view,
                                                       ast::Expression* place, std::int64_t tokenIndex);
  const qi::Address* conformantViewDescriptorOverSnapshot(ast::Block* block,
                                                          const ostel::typesystem::TypeDescriptor* view,
                                                          ast::Expression* place, std::int64_t tokenIndex);
  const qi::Address* conformantViewDescriptorOverCallResult(ast::Block* block,
                                                            const ostel::typesystem::TypeDescriptor* view,
                                                            const qi::Address* value,
                                                            const ostel::typesystem::TypeDescriptor* arrayType,
                                                            std::int64_t tokenIndex);
  const qi::Address* conformantViewDescriptorFromParts(ast::Block* block, const ostel::typesystem::TypeDescriptor* view,
                                                       const qi::Address* data, const qi::Address* low,
                                                       const qi::Address* high, std::int64_t tokenIndex);
  // The view 0..length-1 of the dynamic array at the base and projection.
  const qi::Address* conformantDynamicArrayView(ast::Block* block, const ostel::typesystem::TypeDescriptor* view,
                                                const qi::Address* base, const qi::AddressProjection* projection,
                                                std::int64_t tokenIndex);
  // A new variable of the block holding a value the view describes.
  const qi::Address* conformantHiddenVariable(ast::Block* block, const ostel::typesystem::TypeDescriptor* type);
  // Control statements (control_statements.cpp).
  void VisitIfStatement(ast::IfStatement* statement) override;
  void VisitWhileStatement(ast::WhileStatement* statement) override;
  void VisitRepeatStatement(ast::RepeatStatement* statement) override;
  void VisitLeaveStatement(ast::LeaveStatement* statement) override;
  void VisitNextStatement(ast::NextStatement* statement) override;
  // Evaluates the condition (inside its own result window when asked and needed) and jumps to the
  // label when it is what the jump asks for.
  void branchOnStatementCondition(ast::Statement* statement, ast::Expression* condition, bool jumpWhenTrue,
                                  const std::string& label, bool windowed = true);
  void jumpTo(const std::string& label, std::int64_t tokenIndex);
  // What a leave or next of a loop being generated jumps to, and how much of the open scopes it
  // unwinds.
  struct loopBranchTargets {
    std::string continueLabel;
    std::string exitLabel;
    std::size_t openMarkCount = 0;
    std::size_t openScopeCount = 0;
    std::size_t openStreamCount = 0;
    ast::CompoundStatement* concurrentBlock = nullptr;
  };
  loopBranchTargets currentLoopTargets(std::string continueLabel, std::string exitLabel) const;
  const loopBranchTargets& resolveLoopBranchTargets(ast::LoopJumpStatement* statement, const std::string& name);
  void lowerLoopJump(ast::LoopJumpStatement* statement, bool toContinue);
  // The loops being generated; lookups only, never an order.
  std::unordered_map<const ast::Node*, loopBranchTargets> loopLabels;
  // Case statements (case_statements.cpp).
  void VisitCaseStatement(ast::CaseStatement* statement) override;
  void VisitCaseElement(ast::CaseElement*) override {}
  // Pushes a bool that holds when the selector's masked bits equal the pattern's.
  void compareSelectorAgainstMaskedPattern(ast::Block* block, const qi::Address* selector, ast::LiteralUse* literal);
  const qi::Address* materializeMaskedPatternConstant(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                                      const std::vector<std::uint64_t>& words, std::int64_t width,
                                                      std::int64_t tokenIndex);
  // The tape (tape.h): the id temporaries of the expressions recorded so far, and whether the
  // statements of a tape window are being generated.
  std::unordered_map<const ast::Expression*, const qi::Address*> trackedIds;
  bool insideTapeWindow = false;
  // Result elision (result_elision.cpp): the pending call whose receipt writes into the target,
  // matched by identity; taking it clears both.
  const qi::Address* takeElisionTarget(ast::Expression* expression);
  ast::Expression* elisionExpression = nullptr;
  const qi::Address* elisionTarget = nullptr;
  // Failure channels (call_lowering.cpp, failure_channels.cpp).
  void captureFailureChannel(ast::Block* block, const qi::SymbolPtr& callee, const std::string& name,
                             std::int64_t tokenIndex);
  bool liftsCErrorChannel(const qi::SymbolPtr& callee) const;
  void liftCErrorChannel(ast::Block* block, const qi::SymbolPtr& callee, const qi::Address* value,
                         std::int64_t tokenIndex);
  // The domain's id in the upper half of a failure word; 0 without a domain.
  std::int64_t failureDomainWord(const ostel::typesystem::TypeDescriptor* domain) const;
  // Library failure words (library_failures.cpp): for a function of an imported Vorn library, the
  // id its library gave the function's domain and this build's id of it; none when the word needs
  // no rewrite. The rewrite turns the pending word's domain half from the first into the second.
  std::optional<std::pair<std::int32_t, std::int32_t>> libraryFailureDomainIds(
      ast::SignatureDeclaration* callee, const ostel::typesystem::FunctionTypeDescriptor* type) const;
  void translateLibraryFailureDomain(ast::Block* block, ast::SignatureDeclaration* callee,
                                     const ostel::typesystem::FunctionTypeDescriptor* type, std::int64_t tokenIndex);
  // The slot of a fallible function's body; none for any other block.
  const qi::Address* failureChannelSlotAddress(ast::Block* block);
  // A trace record of the routine's name and the token's line, in debug and checked builds only.
  void emitFailureTraceRecord(ast::Block* block, std::int64_t function, std::int64_t tokenIndex);
  void VisitFailStatement(ast::FailStatement* statement) override;
  const qi::Address* takePendingFailureChannel(ast::Statement* statement);
  // A bool left true when the word holds no failure.
  const qi::Address* failureSuccessTest(ast::Block* block, const qi::Address* word, std::int64_t tokenIndex);
  // Hands the word to this routine's caller: into the slot, then what leaving runs, then the leave label.
  void emitFailurePropagation(ast::Block* block, const qi::Address* word, std::int64_t tokenIndex);
  void emitOnFailHandler(ast::Block* block, const qi::Address* word, ast::IdentifierUse* binding,
                         ast::Statement* handler, std::int64_t tokenIndex);
  void lowerConsumedCall(ast::CallStatement* statement);
  void lowerConsumedAssignment(ast::AssignmentStatement* statement);
  // Pops the value and stores it into the assignment's target.
  void emitAssignmentStore(ast::AssignmentStatement* statement);
  void branchTargetAt(const std::string& label, std::int64_t tokenIndex);
  void jumpOnTest(qi::Operation operation, const qi::Address* test, const std::string& label, std::int64_t tokenIndex);
  // The listed slot operands of the fallible function bodies, by block id.
  std::unordered_map<std::int64_t, const qi::Address*> failureChannelSlots;
  // The failure word of the last fallible call, until the statement that made it consumes it.
  const qi::Address* pendingFailureChannel = nullptr;
  // Two scalars of different types meet only through a cast that the analyzer makes explicit; a
  // tree without it stops rather than store or pass bits of the wrong width.
  void requireExplicitConversion(const ast::Node* at, const ostel::typesystem::TypeDescriptor* from,
                                 const ostel::typesystem::TypeDescriptor* to) const;
  void lowerConstantUse(ast::Block* block, ast::IdentifierUse* use);


  // Counted and for-in loops (counted_loops.cpp, for_in.cpp).
  // A loop's head, continue and exit labels, drawn in this order.
  std::array<std::string, 3> takeLoopLabels(ast::Block* block);
  void VisitForStatement(ast::ForStatement* node) override;
  const qi::Address* forControlPlace(ast::Statement* statement, ast::IdentifierUse* control);
  void VisitForInStatement(ast::ForInStatement* node) override;
  // The loop shape every for-in lowering shares: the entry guard and element load, the head, the
  // body, the continue label, the advance, the guard and element load again, the jump back and the
  // exit. The guard pushes its condition; a false one leaves the loop.
  void forInLoopShape(ast::ForInStatement* statement, const std::function<void(const std::string& exit)>& guardAndLoad,
                      const std::function<void()>& advance, const std::string& head, const std::string& next,
                      const std::string& exit, const std::function<void()>& beforeExit = {});
  // The int64 value plus a literal 1.
  const qi::Address* incremented(ast::Block* block, const qi::Address* value, std::int64_t token);
  // A runtime call whose result goes into a fresh temporary of the type, recorded for the block.
  const qi::Address* runtimeCallResult(ast::Block* block, std::int64_t function,
                                       const std::vector<const qi::Address*>& arguments,
                                       const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  // The calls of the imported libraries' initializers in "main"; a requirement cycle ends
  // generation with the returned 11042 error.
  void emitLibraryInitializerCalls(ast::Block* block, std::int64_t tokenIndex);
  // Helpers of the intrinsic emitters (intrinsic_*.cpp).
  // The load of the field through the base with the modifier into a fresh recorded temporary; not
  // pushed.
  const qi::Address* heldProjectedFieldLoad(ast::Block* block, const qi::Address* base, qi::MemoryModifier modifier,
                                            const ostel::typesystem::StructureField* field,
                                            const ostel::typesystem::TypeDescriptor* resultType,
                                            std::int64_t tokenIndex);
  // The length word (byte 8) of the value, in the type.
  const qi::Address* heldIntrinsicLengthWord(ast::Block* block, const ostel::typesystem::TypeDescriptor* resultType,
                                             const qi::Address* value, std::int64_t tokenIndex);
  // The region head a growth call passes, chosen from the destination's place.
  const qi::Address* appendFallbackHead(ast::Block* block, ast::Expression* destination, std::int64_t tokenIndex);
  // A runtimeFailure with the reason and, for a message literal, its text and one internal label.
  void emitRuntimeFailureInstruction(ast::Block* block, std::int32_t reason, ast::Expression* message,
                                     std::int64_t tokenIndex);
  // ---- Tasks: scopes, task bodies and the schedule statement (tasks.cpp) -----------------------
  void VisitScheduleStatement(ast::ScheduleStatement* statement) override;
  // A statement between the entry and the exit of its synchronized mark, when it has one.
  void visitStatement(ast::Statement* statement);
  void loadTaskParameterLocal(ast::Block* block, ast::IdentifierUse* use, const qi::SymbolPtr& symbol);
  // The load of a named variable or parameter by the use's mode: its address, what it points to,
  // or its value (uses.cpp).
  void loadNamedPlace(ast::Block* block, ast::IdentifierUse* use, const qi::SymbolPtr& symbol, bool parameter);
  // A pointer temporary holding the address of the block's variable of that type and name.
  const qi::Address* heldVariableAddress(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                         const std::string& name, std::int64_t tokenIndex);
  const qi::Address* heldTaskScopeAddress(ast::Block* block, std::int64_t tokenIndex);
  // An array of n int64 words, the shape of task scope and packed argument records.
  const ostel::typesystem::TypeDescriptor* taskWordArrayType(ast::Block* block, std::int64_t words);
  std::unordered_map<std::int64_t, const ostel::typesystem::TypeDescriptor*> taskWordArrayTypes;
  // An argument that travels as the address of its snapshot, with its position and size.
  struct gatheredArgument {
    std::int64_t position = 0;
    std::int64_t size = 0;
  };
  // Replaces each gathered argument by its snapshot's address; gives the gathered ones in order.
  std::vector<gatheredArgument> snapshotGatheredArguments(ast::Block* block, std::vector<const qi::Address*>& arguments,
                                                          std::int64_t tokenIndex);
  // Hands store(word index, value) each argument word from the first word on, then the position
  // and size words of the gathered ones.
  void storeActivationArguments(ast::Block* block, const std::vector<const qi::Address*>& arguments,
                                const std::vector<gatheredArgument>& gathered, std::int64_t firstWord,
                                const std::function<void(std::int64_t, const qi::Address*)>& store,
                                std::int64_t tokenIndex);
  // The call's arguments evaluated and packed into a new word array: word 0 (the argument bytes,
  // the gathered count in the high half), the header words, the argument words, then the gathered
  // ones' position and size words. Gives the array variable.
  const qi::Address* packArgumentWords(ast::Block* block, ast::IdentifierUse* call,
                                       const std::vector<std::int64_t>& header, std::int64_t tokenIndex);
  bool blockContainsScheduleStatement(ast::Block* block);
  // The value's bits as a value of the type of the same size.
  const qi::Address* reinterpretedWord(ast::Block* block, const qi::Address* value,
                                       const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  void unpackGatheredTaskParameter(ast::Block* block, const qi::Address* word,
                                   const ostel::typesystem::TypeDescriptor* type, const std::string& name,
                                   std::int64_t tokenIndex);
  // Whether a program's main unit is generated: only there depth 0 has a record of its own.
  bool mainUnit() const;
  // The block id of each block with a task scope record, with the record's listed operand.
  std::unordered_map<std::int64_t, const qi::Address*> taskScopeSlots;
  // ---- Scope drain, child failures, cancellation (task_scopes.cpp) -------------------------------
  void emitTaskScopeDrain(ast::Block* block, std::int64_t tokenIndex, bool cancel);
  void emitTaskScopeConsumption(ast::Block* block, ast::CompoundStatement* compound, std::int64_t tokenIndex,
                                bool leaving);
  bool blockForwardsChildFailure(ast::Block* block) const;
  bool activationTakesScopeEvents(ast::Block* block) const;
  bool subtreeSuspends(ast::Node* node, bool top);
  void emitTaskCancellationDelivery(ast::Block* block, std::int64_t tokenIndex);
  // The concurrent compound being generated, with what a jump to its end unwinds.
  struct concurrentBlock {
    ast::CompoundStatement* statement = nullptr;
    std::string endLabel;
    std::size_t openMarkCount = 0;
    std::size_t openScopeCount = 0;
    std::size_t openStreamCount = 0;
  };
  std::vector<concurrentBlock> concurrentBlocks;
  ast::CompoundStatement* currentConcurrentBlock() const {
    return concurrentBlocks.empty() ? nullptr : concurrentBlocks.back().statement;
  }
  // Set after a call that may park or suspend in an activation that takes scope events; the
  // statement that made it delivers the events after it.
  bool taskBodyMayParkPending = false;
  // ---- Generator instances and streams (streams.cpp, stream_variables.cpp) -----------------------
  void VisitEmitStatement(ast::EmitStatement* statement) override;
  const ostel::typesystem::StreamTypeDescriptor* streamTypeOf(const ostel::typesystem::TypeDescriptor* type) const;
  // The element type of the stream the block's function returns, when it is a generator.
  const ostel::typesystem::TypeDescriptor* enclosingStreamElementType(ast::Block* block) const;
  // A new temporary of the instance type holding the handle of an instance opened for the call,
  // its arguments packed into words.
  const qi::Address* generatorOpenInstanceFor(ast::IdentifierUse* call, ast::Block* block,
                                              const ostel::typesystem::TypeDescriptor* elementType,
                                              const ostel::typesystem::TypeDescriptor* instanceType,
                                              std::int64_t tokenIndex);
  const qi::Address* generatorOpenInstance(ast::ForInStatement* statement, ast::Block* block,
                                           const ostel::typesystem::TypeDescriptor* elementType,
                                           const ostel::typesystem::TypeDescriptor* instanceType);
  void generateForInStream(ast::ForInStatement* statement, ast::Block* block, const qi::Address* control);
  void generateForInStreamVariable(ast::ForInStatement* statement, ast::Block* block, const qi::Address* control);
  // One pull of the handle in the place, jumping to the exit when the stream has ended.
  void forInStreamPull(ast::Block* block, const qi::Address* instance,
                       const ostel::typesystem::TypeDescriptor* instanceType, const std::string& exit,
                       std::int64_t tokenIndex);
  // The element in the handle's slot, stored into the target place.
  void forInStreamElement(ast::Block* block, const qi::Address* instance,
                          const ostel::typesystem::TypeDescriptor* instanceType,
                          const ostel::typesystem::TypeDescriptor* elementType, const qi::Address* target,
                          std::int64_t tokenIndex);
  // Closes the handle in the place (0 included) and clears the place.
  void emitStreamClose(const qi::Address* instance, const ostel::typesystem::TypeDescriptor* instanceType,
                       ast::Block* block, std::int64_t tokenIndex);
  // The int32 failure word the handle's generator left.
  const qi::Address* streamFailureWord(ast::Block* block, const qi::Address* instance,
                                       const ostel::typesystem::TypeDescriptor* instanceType, std::int64_t tokenIndex);
  void lowerStreamConsumption(ast::ConsumptionKind kind, ast::IdentifierUse* binding, ast::Statement* handler,
                              ast::Block* block, const qi::Address* word, std::int64_t tokenIndex);
  // A generator call used as a value: the call site's own instance, closed at the function's exit.
  void lowerGeneratorCallValue(ast::IdentifierUse* use);
  // Makes the places of the routine's generator calls used as values before its body is lowered:
  // every exit closes them all, also one lowered before a site that a loop passed on an earlier
  // round.
  void prepareCallValueStreams(ast::Block* block);
  // The closes of the places of the routine's generator calls used as values, the last made first.
  void emitCallValueCloses(ast::Block* block, std::int64_t tokenIndex);
  // The closes of the places of the calls that stand inside deferred statements, the last made
  // first, then those of the block's stream variables when a deferred statement binds one: these
  // open only once the routine's other instances are closed, so the exit closes them again after
  // its deferred statements have run.
  void emitDeferredStreamCloses(ast::Block* block, std::int64_t tokenIndex);
  // The closes of the open for-in instances above the depth, innermost first.
  void emitOpenStreamCloses(ast::Block* block, std::size_t depth, std::int64_t tokenIndex);
  // What leaving the function closes: the open for-in instances, the call sites' instances (last
  // first), then the block's stream variables (last declared first).
  void emitStreamReleases(ast::Block* block, std::int64_t tokenIndex);
  void emitStreamVariableCloses(ast::Block* block, std::int64_t tokenIndex);
  const qi::Address* streamVariablePlace(ast::IdentifierUse* use);
  void lowerScheduleIntoChannel(ast::ScheduleStatement* statement);
  struct openStream {
    const qi::Address* instance = nullptr;
    const ostel::typesystem::TypeDescriptor* instanceType = nullptr;
    ast::Block* block = nullptr;
  };
  // The closes of the block's places in the map, the last made first.
  void emitStreamPlaceCloses(const std::unordered_map<std::int64_t, std::vector<openStream>>& byBlock,
                             ast::Block* block, std::int64_t tokenIndex);
  // The instances of the for-in loops over generator calls being generated, innermost last.
  std::vector<openStream> openStreams;
  // By block id, the places of the instances opened for generator calls used as values.
  std::unordered_map<std::int64_t, std::vector<openStream>> frameStreams;
  // By call site, the place its routine made for it before lowering its body.
  std::unordered_map<const ast::IdentifierUse*, openStream> callValuePlaces;
  // By block id, those of the places in frameStreams whose call sites stand inside defer statements.
  std::unordered_map<std::int64_t, std::vector<openStream>> deferredFrameStreams;
  // The ids of the blocks where a deferred statement binds a stream variable.
  std::unordered_set<std::int64_t> deferredStreamBinds;
  // ---- The select statement (select.cpp) ---------------------------------------------------------
  void VisitSelectStatement(ast::SelectStatement* statement) override;
  // The time-out in int64, a value above 2^62 replaced by 2^62 first.
  const qi::Address* clampedTimeOut(ast::Block* block, const qi::Address* value, std::int64_t tokenIndex);
  // ---- State-record generators (struct_generators.cpp) -------------------------------------------
  // A parameter or local of the body and the record field that keeps it between calls.
  struct structCell {
    std::string name;
    const ostel::typesystem::TypeDescriptor* type = nullptr;
    const ostel::typesystem::StructureField* field = nullptr;
  };
  struct structGeneratorPlan {
    std::unordered_map<const ast::Node*, std::int64_t> emitNumbers;
    std::vector<std::string> resumeLabels;
    std::string startLabel;
    std::string suspendOutLabel;
    std::string payloadName;
    const ostel::typesystem::TypeDescriptor* payloadType = nullptr;
    ast::ParameterPassingMode payloadMode = ast::ParameterPassingMode::ByValue;
    const ostel::typesystem::StructureTypeDescriptor* instanceType = nullptr;
    std::vector<structCell> parameterCells;
    std::vector<structCell> localCells;
    const ostel::typesystem::StructureField* positionField = nullptr;
    const ostel::typesystem::StructureField* valueField = nullptr;
    // The hidden variables holding the last values of the counted loops that suspend.
    std::unordered_map<const ast::Node*, const qi::Address*> loopBounds;
  };
  // The record type the function's frame parameter points to.
  const ostel::typesystem::StructureTypeDescriptor* structGeneratorRecordType(ast::FunctionDeclaration* function);
  structGeneratorPlan planStructGenerator(ast::Block* block);
  void emitStructGeneratorDispatch(ast::Block* block);
  void emitStructGeneratorEmit(ast::EmitStatement* statement, ast::Block* block, const qi::Address* value);
  void emitStructGeneratorExit(ast::Block* block, std::int64_t tokenIndex);
  void generateForInStructGenerator(ast::ForInStatement* statement, ast::Block* block, const qi::Address* control,
                                    ast::FunctionDeclaration* function);
  // A fresh load of the frame parameter, the record's address.
  const qi::Address* structInstancePointer(ast::Block* block, std::int64_t tokenIndex);
  void structStoreField(const qi::Address* record, qi::MemoryModifier modifier,
                        const ostel::typesystem::StructureField* field, const qi::Address* word, std::int64_t tokenIndex);
  // Jumps to the label when the position is k.
  void structJumpAtPosition(ast::Block* block, const qi::Address* position, std::int64_t k, const std::string& label,
                            std::int64_t tokenIndex);
  // Set while the body of a state-record generator is lowered.
  std::optional<structGeneratorPlan> structGenerator;
  // ---- Synchronized marks (marks.cpp) -------------------------------------------------------------
  bool emitMarkEntry(ast::Block* block, ast::Statement* statement);
  void emitMarkExit(ast::Block* block, ast::Statement* statement);
  // The releases of the open marks from the innermost down to the one at the depth, which stay open.
  void emitOpenMarkReleases(ast::Block* block, std::size_t depth, std::int64_t tokenIndex);
  void emitMarkReleases(ast::Block* block, const std::vector<ast::SharedLockLink>& chain, std::int64_t tokenIndex);
  const qi::Address* heldScopeHeadAddress(ast::Block* block, std::int64_t ownerDepth, std::int64_t tokenIndex);
  struct openMark {
    ast::Statement* statement = nullptr;
    std::vector<ast::SharedLockLink> chain;
    ast::Block* block = nullptr;
  };
  std::vector<openMark> openMarks;

  // The safepoint after a loop body (safepoints.cpp): nothing in a unit without tasks or
  // generators; the test walks the unit once (0 not yet asked, 1 yes, -1 no). After the refusal
  // pass it walks only the roots that pass left out (safepointRootsKnown).
  void emitTaskLoopSafepoint(ast::Block* block, std::int64_t tokenIndex);
  bool unitDeclaresCoroutines();
  int safepointSubject = 0;
  std::vector<ast::Node*> safepointRoots;
  bool safepointRootsKnown = false;
  // A library's own initializer, "<binary>__init", and the finalizer, "<binary>__finalize", that
  // runs its program-lifetime defers at the program's exit (library_init.cpp).
  std::string libraryRoutineName(const char* role) const;
  void emitLibraryInitializer(ast::Block* root);
  void emitLibraryFinalizer(ast::Block* root, const std::string& name, const std::vector<ast::Statement*>& statements);
  qi::SymbolPtr insertLibraryRoutineSymbol(ast::Block* root, const std::string& name);
  // Set while a library's initializer body is lowered: program-lifetime defers other than
  // disposes are gathered for the finalizer instead of being deferred.
  bool collectingLibraryFinalizers = false;
  std::vector<ast::Statement*> libraryFinalizerStatements;
  void generateForInString(ast::ForInStatement* statement, ast::Block* block, const qi::Address* control,
                           const ostel::typesystem::TypeDescriptor* controlType);
  void generateForInCounted(ast::ForInStatement* statement, ast::Block* block, const qi::Address* container,
                            const qi::Address* count, const ostel::typesystem::TypeDescriptor* elementType,
                            const qi::Address* control, const std::string& head, const std::string& next,
                            const std::string& exit);
  void generateForInBitset(ast::ForInStatement* statement, ast::Block* block, const qi::Address* control,
                           const ostel::typesystem::TypeDescriptor* controlType);
  // UTF-8 index cursors of upward counted loops (index_cursors.cpp): one per string read by the
  // control variable on every pass, holding the byte offset of the current character.
  struct forIndexCursorBase {
    ast::IdentifierUse* baseUse = nullptr;
    std::vector<const ast::Expression*> readIndexNodes;
    const qi::Address* cursor = nullptr;
    const qi::Address* place = nullptr;
  };
  std::vector<forIndexCursorBase> collectForIndexCursorBases(ast::ForStatement* statement,
                                                             const ast::Declaration* control);
  void collectForIndexSpineReads(ast::Statement* body, const ast::Declaration* control,
                                 std::vector<forIndexCursorBase>& bases);
  void collectForIndexUnconditionalReads(ast::Expression* expression, const ast::Declaration* control,
                                         std::vector<forIndexCursorBase>& bases);
  void qualifyForIndexCursorRead(ast::SelectionOperation* selection, const ast::Declaration* control,
                                 std::vector<forIndexCursorBase>& bases);
  // Whether no call can give the base new storage: a local or by-value parameter of the routine
  // that no nested function names and whose address is never taken.
  bool cursorBaseKeepsStorageAcrossCalls(const ast::IdentifierUse* base);
  ast::Block* cursorSafetyRoutine = nullptr;
  std::unordered_map<const ast::Declaration*, bool> cursorSafeDeclarations;
  const qi::Address* forIndexCursorBaseAddress(ast::Statement* statement, ast::IdentifierUse* baseUse);
  void plantForIndexCursors(ast::Block* block, ast::ForStatement* statement, std::vector<forIndexCursorBase>& bases,
                            const qi::Address* initial);
  void advanceForIndexCursors(ast::Block* block, ast::ForStatement* statement,
                              const std::vector<forIndexCursorBase>& bases);
  void releaseForIndexCursors(const std::vector<forIndexCursorBase>& bases);

  // ---- Expressions: operators, casts, sets, aggregate literals, indexing and selections ----------
  // An instruction whose result temporary is pushed before it is appended; the temporary stays on
  // the stack.
  qi::Instruction* appendPushed(ast::Block* block, qi::Operation operation, const qi::Address* arg1,
                                const qi::Address* arg2, const qi::Address* temporary,
                                std::vector<std::string> labels, std::int64_t tokenIndex);
  // The instruction into the temporary, registered in the block, appended; what appendPushed and
  // heldInstruction share.
  qi::Instruction* appendRegistered(ast::Block* block, qi::Operation operation, const qi::Address* arg1,
                                    const qi::Address* arg2, const qi::Address* temporary,
                                    std::vector<std::string>&& labels, std::int64_t tokenIndex);
  std::vector<std::string> freshLabels(ast::Block* block, int count);
  const qi::Address* int64Literal(std::int64_t value);
  const qi::Address* boolLiteral(bool value);
  bool checkedBuild() const;

  // Tensors (tensors.cpp, device_kernels.cpp): arithmetic, negation and the dot product, the
  // assignment of an operation into its destination, and the stores into device variables.
  void lowerTensorArithmetic(ast::Block* block, ast::ArithmeticOperation* operation);
  void lowerTensorNegation(ast::Block* block, ast::UnaryArithmeticOperation* operation);
  void lowerDotProductOperation(ast::Block* block, ast::ArithmeticOperation* operation);
  bool lowerTensorAssignmentInPlace(ast::AssignmentStatement* statement);
  // Drops the value a call statement's intrinsic left, releasing a fresh device block.
  void discardCallStatementValue(ast::Block* block, ast::Expression* call, const qi::Address* value);
  // The own place of a plainly named static host tensor variable; none for anything else.
  const qi::Address* tensorTransposeOperandPlace(ast::Expression* argument);
  const qi::Address* tensorDestinationHead(ast::Block* block, ast::IdentifierUse* destination, std::int64_t token);
  void emitGpuAssignment(ast::AssignmentStatement* statement, const qi::Address* value);
  // Fills the dynamic tensor the destination pointer designates with the cells of a static host
  // tensor value of the type, sized in the head's region (tensor_spreads.cpp).
  void emitDynamicTensorAdoptionStore(ast::Block* block, const qi::Address* destination,
                                      const ostel::typesystem::TypeDescriptor* staticType, const qi::Address* source,
                                      const qi::Address* head, std::int64_t tokenIndex);
  // A math routine's call on device operands, lowered to its device routine (device_verbs.cpp).
  void emitDeviceVerbCall(ast::IdentifierUse* use);
  // Arithmetic, the wide-integer kernels and string concatenation.
  void VisitArithmeticOperation(ast::ArithmeticOperation* node) override;
  void VisitUnaryArithmeticOperation(ast::UnaryArithmeticOperation* node) override;
  bool wideArithmeticTakesRuntimeKernel(ast::ArithmeticOperator op,
                                        const ostel::typesystem::WideIntegerTypeDescriptor* type) const;
  void lowerWideIntegerKernelArithmetic(ast::Block* block, ast::ArithmeticOperation* node,
                                        const ostel::typesystem::WideIntegerTypeDescriptor* type);
  void lowerWideIntegerShiftKernel(ast::Block* block, ast::LogicalOperation* node,
                                   const ostel::typesystem::WideIntegerTypeDescriptor* type);
  void generateStringConcatenation(ast::Block* block, ast::ArithmeticOperation* node);
  // A shift count typed as a wide integer, brought to int64 with saturation; any other count as it is.
  const qi::Address* saturatedShiftCount(ast::Block* block, const qi::Address* count, std::int64_t tokenIndex);

  // Comparisons, bitset membership and logical operations.
  void VisitComparisonOperation(ast::ComparisonOperation* node) override;
  void VisitLogicalOperation(ast::LogicalOperation* node) override;
  void VisitUnaryLogicalOperation(ast::UnaryLogicalOperation* node) override;
  void lowerBitsetRuntimeMembership(ast::Block* block, const qi::Address* element, const qi::Address* bitset,
                                    std::int64_t width, std::int64_t tokenIndex);
  void emitEagerLogicalOperation(ast::Block* block, ast::LogicalOperation* node);
  // Pops the condition and jumps to the label when it is true (or false); gives the condition.
  const qi::Address* jumpConditional(bool jumpWhenTrue, const std::string& label, std::int64_t tokenIndex);
  void lowerStringOrderComparison(ast::Block* block, qi::Operation operation, const qi::Address* left,
                                  const qi::Address* right, std::int64_t tokenIndex);
  void lowerStringEqualityWindow(ast::Block* block, qi::Operation operation, const qi::Address* left,
                                 const qi::Address* right, ast::Expression* leftExpression,
                                 ast::Expression* rightExpression, std::int64_t tokenIndex);
  const qi::Address* heldStringOperandLength(ast::Block* block, const qi::Address* operand,
                                             ast::Expression* operandExpression, std::int64_t tokenIndex);

  // Condition branching and case dispatch.
  void branchOnCondition(ast::Expression* condition, bool jumpWhenTrue, const std::string& label);
  void appendConditionBranchTarget(ast::Expression* expression, const std::string& label);
  bool lowerCaseDispatchTree(ast::Block* block, ast::CaseStatement* statement,
                             const ostel::typesystem::TypeDescriptor* selectorType, const qi::Address* selector,
                             const std::vector<std::string>& elementLabels);
  void emitCaseDispatchTreeNode(ast::Block* block, ast::CaseStatement* statement,
                                const ostel::typesystem::TypeDescriptor* selectorType, const qi::Address* selector,
                                const std::vector<std::string>& elementLabels,
                                const std::vector<caseDispatchCluster>& clusters, const std::string& noMatch);
  void emitCaseDispatchTableCluster(ast::Block* block, ast::CaseStatement* statement,
                                    const ostel::typesystem::TypeDescriptor* selectorType,
                                    const qi::Address* selector, const std::vector<std::string>& elementLabels,
                                    const std::vector<caseDispatchInterval>& intervals, const std::string& noMatch);

  // Memory operations, conversions and selections.
  void VisitMemoryOperation(ast::MemoryOperation* node) override;
  void VisitConversionOperation(ast::ConversionOperation* node) override;
  void VisitSelectionOperation(ast::SelectionOperation* node) override;
  void VisitFieldPayload(ast::FieldPayload*) override {}
  void VisitIndexPayload(ast::IndexPayload*) override {}
  void VisitRangePayload(ast::RangePayload*) override {}
  void emitSelectedPointerDereference(ast::Block* block, const ostel::typesystem::TypeDescriptor* resultType,
                                      std::int64_t tokenIndex);

  // Descriptor words.
  const qi::Address* heldDynamicArrayField(ast::Block* block, const qi::Address* base,
                                           const qi::AddressProjection* projection, std::int64_t byteOffset,
                                           const ostel::typesystem::TypeDescriptor* resultType,
                                           std::int64_t tokenIndex);

  // Index addressing.
  std::pair<const qi::Address*, std::int64_t> resolveArrayIndexAddress(
      ast::Block* block, const qi::Address* base, const qi::AddressProjection* projection,
      const ostel::typesystem::TypeDescriptor* indexedType, const std::vector<const qi::Address*>& indices,
      std::int64_t tokenIndex);
  const qi::Address* linearizeArrayIndex(ast::Block* block, const ostel::typesystem::ArrayTypeDescriptor* array,
                                         const std::vector<const qi::Address*>& indices, std::int64_t tokenIndex);
  const qi::Address* zeroBasedArrayIndex(ast::Block* block, const qi::Address* index, std::int64_t lowerBound,
                                         std::int64_t tokenIndex);
  void emitUnsignedIndexDomainGuard(ast::Block* block, const qi::Address* index, std::int64_t tokenIndex);
  void emitArrayBoundsCheck(ast::Block* block, const qi::Address* index, std::int64_t bound,
                            std::int64_t tokenIndex);
  void emitArrayBoundsCheck(ast::Block* block, const qi::Address* index, const qi::Address* bound,
                            std::int64_t tokenIndex);
  const qi::Address* normalizeArrayIndexForArithmetic(ast::Block* block, const qi::Address* index,
                                                      std::int64_t tokenIndex);
  void emitUtf8StringIndexRead(ast::Block* block, const qi::Address* base, const qi::AddressProjection* projection,
                               const std::vector<const qi::Address*>& indices, bool lastStep,
                               std::int64_t tokenIndex);
  void emitUtf8StringIndexReadAtCursor(ast::Block* block, const qi::Address* base,
                                       const qi::AddressProjection* projection,
                                       const std::vector<const qi::Address*>& indices, const qi::Address* cursor,
                                       bool lastStep, std::int64_t tokenIndex);

  // Selection chains.
  void visitSelectionOperationWithFinalModifier(ast::SelectionOperation* selection,
                                                const ostel::typesystem::TypeDescriptor* resultType,
                                                std::optional<qi::MemoryModifier> finalModifier);
  // An assignment whose destination is a field, element or bit: the value, then the store.
  void assignToSelection(ast::AssignmentStatement* assignment);
  void selectionAssignmentStatement(ast::AssignmentStatement* assignment, ast::SelectionOperation* selection);
  // Whether the assignment may give the present storage of the place it selects to the copy as
  // its destination (place_reuse.cpp), and the unit's walks, tasks and generators it asks about.
  struct bitwiseAliasTable;
  bool selectionStorageReusable(ast::AssignmentStatement* assignment, const ast::ExpressionAccessPath& path);
  const bitwiseAliasTable& bitwiseAliasesOfUnit();
  // The store of a value into a place whose present storage its copies take over: a string or a
  // dynamic array copied into the place at the address; an aggregate stored by `store` between
  // the snapshot of its old descriptors and the copies into them.
  void emitPlaceReusingStore(ast::Block* block, const qi::Address* address,
                             const ostel::typesystem::TypeDescriptor* leaf, const qi::Address* value,
                             const qi::Address* head, const std::function<void()>& store, std::int64_t tokenIndex);
  std::shared_ptr<const bitwiseAliasTable> bitwiseAliases;
  selectionChainState resolveSelectionChainBase(ast::Expression* root, std::int64_t depth);

  // Bitset and bitrecord element access.
  const qi::Address* loadBitsetValueTemporary(ast::Block* block, const selectionChainState& state,
                                              const qi::AddressProjection* projection,
                                              const ostel::typesystem::TypeDescriptor* wordType,
                                              std::int64_t tokenIndex);
  const qi::Address* bitsetStoreDestination(ast::Block* block, const selectionChainState& state,
                                            const qi::AddressProjection* projection,
                                            const ostel::typesystem::TypeDescriptor* wordType,
                                            std::int64_t tokenIndex);
  void lowerBitsetIndexRead(ast::Block* block, const selectionChainState& state,
                            const qi::AddressProjection* projection, const ostel::typesystem::TypeDescriptor* bitset,
                            const qi::Address* index, std::int64_t tokenIndex);
  void lowerBitsetIndexWrite(ast::Block* block, const selectionChainState& state,
                             const qi::AddressProjection* projection, const ostel::typesystem::TypeDescriptor* bitset,
                             const qi::Address* index, const qi::Address* value, std::int64_t tokenIndex);
  const qi::Address* lowerBitsetSliceRead(ast::Block* block, const selectionChainState& state,
                                          const qi::AddressProjection* projection,
                                          const ast::ExpressionAccessPathStep& step);
  void lowerBitsetSliceWrite(ast::Block* block, const selectionChainState& state,
                             const qi::AddressProjection* projection, const qi::Address* value,
                             const ast::ExpressionAccessPathStep& step);
  const qi::Address* lowerBitrecordFieldRead(ast::Block* block, const selectionChainState& state,
                                             const qi::AddressProjection* projection,
                                             const ast::ExpressionAccessPathStep& step);
  void lowerBitrecordFieldWrite(ast::Block* block, const selectionChainState& state,
                                const qi::AddressProjection* projection, const qi::Address* value,
                                const ast::ExpressionAccessPathStep& step);

  // Set constructors and direct membership.
  void VisitSetConstructorExpression(ast::SetConstructorExpression* node) override;
  void VisitSetValueElement(ast::SetValueElement* node) override;
  void VisitSetRangeElement(ast::SetRangeElement* node) override;
  void pushSetConstructorTarget(const qi::Address* target);
  void popSetConstructorTarget();
  const qi::Address* currentSetConstructorTarget() const;
  void lowerDirectSetConstructorMembership(ast::Block* block, const qi::Address* element,
                                           ast::SetConstructorExpression* constructor, std::int64_t tokenIndex);
  const qi::Address* lowerDirectSetConstructorMembershipElement(ast::Block* block, const qi::Address* element,
                                                                ast::SetConstructorElement* member);

  // Aggregate literals.
  void VisitAggregateLiteralExpression(ast::AggregateLiteralExpression* node) override;
  void emitAggregateLiteralStores(ast::Block* block, const qi::Address* base, qi::MemoryModifier modifier,
                                  const std::vector<const ostel::typesystem::StructureField*>& fieldPath,
                                  const ostel::typesystem::TypeDescriptor* type,
                                  ast::AggregateLiteralExpression* literal);

  // Constant tables and constant-address arguments.
  std::pair<const qi::Address*, const ostel::typesystem::ArrayTypeDescriptor*> constantTablePointer(
      ast::IdentifierUse* use);
  void loadArrayConstantValue(ast::IdentifierUse* use);
  const qi::Address* constantAddressArgument(ast::Block* block, ast::IdentifierUse* callee,
                                             ast::Expression* argument,
                                             const ostel::typesystem::TypeDescriptor* parameterType,
                                             std::int64_t tokenIndex);
  const qi::Address* constantAddressDirectVariable(ast::IdentifierUse* callee, ast::Expression* argument,
                                                   const ostel::typesystem::TypeDescriptor* parameterType);
  const qi::Address* loadConstantAddressPointer(ast::Block* block, const qi::Address* source,
                                                const ostel::typesystem::TypeDescriptor* resultType,
                                                std::int64_t tokenIndex);

  // ---- Memory: allocation, default fills, defer ownership, descriptor layouts, dispose and
  // defer, value and heap copies.
  using fieldPath = std::vector<const ostel::typesystem::StructureField*>;
  // Default fills (default_fills.cpp).
  void emitPlaceDefaultFills(ast::Block* block, const qi::Address* place, qi::MemoryModifier modifier,
                             const fieldPath& path, const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  void emitOrdinalDefaultStore(ast::Block* block, const qi::Address* place, qi::MemoryModifier modifier,
                               const fieldPath& path, const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  void emitBitrecordDefaultFills(ast::Block* block, const qi::Address* place, qi::MemoryModifier modifier,
                                 const fieldPath& path, const ostel::typesystem::TypeDescriptor* type,
                                 std::int64_t tokenIndex);
  void emitArrayDefaultFills(ast::Block* block, const qi::Address* place, qi::MemoryModifier modifier,
                             const fieldPath& path, const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  void emitElementDefaultFills(ast::Block* block, const qi::Address* place, qi::MemoryModifier modifier,
                               const fieldPath& path, const ostel::typesystem::TypeDescriptor* arrayType,
                               const ostel::typesystem::TypeDescriptor* elementType, const qi::Address* index,
                               std::int64_t tokenIndex);
  void emitReservedElementDefaultFills(ast::Block* block, const qi::Address* array,
                                       const ostel::typesystem::TypeDescriptor* type, const qi::Address* count,
                                       std::int64_t tokenIndex);
  // A registered temporary holding the ordinal default in the type's storage type.
  const qi::Address* ordinalDefaultTemporary(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                             std::int64_t value, std::int64_t tokenIndex);
  // Runs the body once for each counter value 0 .. bound - 1 with the temporary holding it.
  void emitDefaultFillCountingLoop(ast::Block* block, const qi::Address* bound, std::int64_t tokenIndex,
                                   const std::function<void(const qi::Address*)>& body);
  // Descriptor layouts and read-only tables (layouts.cpp).
  const qi::Address* readOnlyTableBase(ast::Block* block, const std::string& prefix,
                                       const ostel::typesystem::TypeDescriptor* elementType,
                                       const std::vector<std::int64_t>& values, std::int64_t tokenIndex);
  const qi::Address* constantTableBase(ast::Block* block, const std::string& name,
                                       const ostel::typesystem::TypeDescriptor* elementType,
                                       const std::vector<std::int64_t>& values, std::int64_t tokenIndex);
  // The address of a table registered before, typed as the pointer constantTableBase gave it.
  const qi::Address* constantTableAddress(ast::Block* block, const std::string& name,
                                          const ostel::typesystem::TypeDescriptor* pointer, std::int64_t tokenIndex);
  // The layout table's address and its top-level run count; none (nothing emitted) without a layout.
  std::optional<std::pair<const qi::Address*, const qi::Address*>> descriptorLayoutArguments(
      ast::Block* block, const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  // Each type's layout and its table's name, worked out at the type's first use: a layout depends
  // on the type alone, and a unit homes and releases values of a few types many times.
  struct knownDescriptorLayout {
    descriptorLayout layout;
    std::string tableName;
  };
  std::unordered_map<const ostel::typesystem::TypeDescriptor*, knownDescriptorLayout> descriptorLayouts;
  void emitDescriptorsHome(ast::Block* block, const qi::Address* value, const ostel::typesystem::TypeDescriptor* type,
                           const qi::Address* head, std::int64_t tokenIndex);
  void emitDescriptorsHomeElements(ast::Block* block, const qi::Address* array,
                                   const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  void emitDescriptorsRelease(ast::Block* block, const qi::Address* value, const ostel::typesystem::TypeDescriptor* type,
                              std::int64_t tokenIndex);
  bool emitDeferCellLayout(ast::Block* block, const qi::Address* head, const qi::Address* cell,
                           const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  bool emitDeferProgramLayout(ast::Block* block, const qi::Address* cell, const ostel::typesystem::TypeDescriptor* type,
                              std::int64_t tokenIndex);
  void emitScopeDescriptorHomes(ast::CompoundStatement* statement);
  // Defer ownership and drains (defer.cpp).
  // A new int64 variable of the block (its name drawn into name) holding 0.
  const qi::Address* newDeferVariable(ast::Block* block, std::string& name, std::int64_t tokenIndex);
  const qi::Address* resolveDeferHeadAddress(ast::Node* node, ast::IdentifierUse* until, std::int64_t tokenIndex);
  void emitActivationOwnedRegistration(ast::Node* node, ast::IdentifierUse* until, const qi::Address* cell,
                                       std::int64_t tokenIndex);
  void emitActivationMarkerRegistration(ast::Block* block, std::int64_t marker, const std::string& disposalName,
                                        std::int64_t tokenIndex);
  void emitDeferDrainLoop(ast::Block* block, std::int64_t tokenIndex);
  void emitDrainComparison(ast::Block* block, const qi::Address* popped, std::int64_t marker, std::int64_t tokenIndex);
  const std::vector<typedDrainContainer>& collectTypedDrainContainers(ast::Block* block);
  std::optional<typedDrainContainer> typedDrainContainerOf(ast::AllocationExpression* allocation) const;
  ast::FunctionDeclaration* findSynthesizedDisposeProcedure(const std::string& name) const;
  ast::FunctionDeclaration* findDisposeFieldsProcedureOf(const ostel::typesystem::TypeDescriptor* type) const;
  void emitFieldsReleaseCall(ast::Block* block, const qi::Address* cell, ast::FunctionDeclaration* procedure,
                             std::int64_t tokenIndex);
  void emitTypedDrainFragment(ast::Block* block, const typedDrainContainer& container, const std::string& fragmentLabel,
                              const std::string& loopLabel, std::int64_t tokenIndex);
  // The function's cell slot, through which the runtime hands a popped typed cell back.
  std::string deferCellSlotName;
  // The function's defers drained as fragments (with a defer head) or run inline at its exits.
  std::vector<ast::DeferStatement*> deferFragments;
  std::vector<ast::DeferStatement*> deferredStatements;
  // Above 0 while the statements of defers are being lowered: the routine is already on its way
  // out, so they deliver no scope events (a cancelling exit there would run them all over again).
  int loweringDeferredStatements = 0;
  std::unordered_map<std::int64_t, std::vector<typedDrainContainer>> typedDrainContainers;
  // The allocations with an 'until' clause under the block owning them, in the unit's pre-order,
  // collected by one walk of the unit on first use.
  const std::vector<ast::AllocationExpression*>& untilAllocationsOwnedBy(ast::Block* block);
  std::unordered_map<const ast::Block*, std::vector<ast::AllocationExpression*>> untilAllocations;
  bool untilAllocationsCollected = false;
  // Allocations (allocation.cpp).
  void VisitAllocationExpression(ast::AllocationExpression* node) override;
  // The region head of a new dynamic array; none for an array owned by nothing but its variable.
  const qi::Address* dynamicArrayAllocationHead(ast::AllocationExpression* node, std::int64_t tokenIndex);
  // Dispose and defer statements (dispose.cpp).
  void VisitDisposeStatement(ast::DisposeStatement* node) override;
  void VisitBeginDisposeSubtreeStatement(ast::BeginDisposeSubtreeStatement* node) override;
  void VisitDeferStatement(ast::DeferStatement* node) override;
  // The quarvel name of the variable a deferred dispose disposes, or empty.
  std::string deferredDisposalName(ast::DeferStatement* statement) const;
  // What a routine keeps of its defers, saved and cleared at its entry and restored after it.
  struct deferState {
    std::string headName;
    std::string cellSlotName;
    std::vector<ast::DeferStatement*> fragments;
    std::vector<ast::DeferStatement*> statements;
  };
  deferState enterDeferState();
  void leaveDeferState(deferState saved);
  // Heap value copies (copies.cpp).
  // The head, or a literal 0 temporary in place of an absent one.
  const qi::Address* headOrZero(ast::Block* block, const qi::Address* head, std::int64_t tokenIndex);
  void emitStringCopyCall(ast::Block* block, const qi::Address* destination, const qi::Address* source,
                          const qi::Address* head, std::int64_t reuse, std::int64_t tokenIndex);
  void emitDynamicArrayCopyCall(ast::Block* block, const qi::Address* destination,
                                const ostel::typesystem::TypeDescriptor* type, const qi::Address* source,
                                const qi::Address* head, std::int64_t tokenIndex);
  void emitDynamicArrayElementHeapCopies(ast::Block* block, const qi::Address* array,
                                         const ostel::typesystem::TypeDescriptor* type, const qi::Address* head,
                                         std::int64_t tokenIndex);
  struct heapPositionAccess {
    const qi::Address* base;
    qi::MemoryModifier modifier;
    std::optional<qi::AddressProjection> projection;
    const qi::Address* index;
  };
  heapPositionAccess resolveHeapPositionAccess(ast::Block* block, const qi::Address* base, qi::MemoryModifier modifier,
                                               const heapPositionPath& path, std::int64_t tokenIndex);
  void emitAggregateHeapValueCopies(ast::Block* block, const qi::Address* destination, const fieldPath& path,
                                    const ostel::typesystem::TypeDescriptor* type, const qi::Address* head,
                                    const std::vector<const qi::Address*>& snapshot, bool includeStrings,
                                    std::int64_t tokenIndex);
  void emitHeapPositionCopy(ast::Block* block, const qi::Address* destination, const heapPositionPath& path,
                            const qi::Address* head, const qi::Address* old, std::int64_t tokenIndex);
  void emitLoopedHeapValueCopies(ast::Block* block, const qi::Address* destination, const fieldPath& path,
                                 const ostel::typesystem::TypeDescriptor* type, const qi::Address* head,
                                 bool includeStrings, std::int64_t tokenIndex);
  void emitLoopedElementHeapCopy(ast::Block* block, const qi::Address* destination, const fieldPath& path,
                                 const ostel::typesystem::TypeDescriptor* arrayType,
                                 const ostel::typesystem::TypeDescriptor* elementType, const qi::Address* index,
                                 const qi::Address* head, bool includeStrings, std::int64_t tokenIndex);
  // Value copies of strings and dynamic arrays (values.cpp).
  // A temporary holding the destination's address: the pointer itself for a store through one.
  const qi::Address* destinationAddress(ast::Block* block, const qi::Address* destination, qi::MemoryModifier modifier,
                                        std::int64_t tokenIndex);
  void emitStringValueCopy(ast::Block* block, const qi::Address* destination, qi::MemoryModifier modifier,
                           std::int64_t depth, bool result, bool viewed, bool lent, ast::Expression* target,
                           const qi::Address* value, std::int64_t tokenIndex);
  void emitDynamicArraySupersede(ast::Block* block, const qi::Address* destination, qi::MemoryModifier modifier,
                                 std::int64_t tokenIndex);
  void emitDynamicArrayValueCopy(ast::Block* block, const qi::Address* destination,
                                 const ostel::typesystem::TypeDescriptor* type, qi::MemoryModifier modifier,
                                 std::int64_t depth, bool result, ast::Expression* target,
                                 const ostel::typesystem::TypeDescriptor* sourceType, const qi::Address* value,
                                 const qi::Address* transferHead, std::int64_t tokenIndex);
  void emitDynamicArrayValueCopyRoad(ast::Block* block, const qi::Address* address,
                                     const ostel::typesystem::TypeDescriptor* type, const qi::Address* source,
                                     const qi::Address* head, const qi::Address* transferHead, std::int64_t tokenIndex);
  // The head the source's storage is handed over from; none when it must be copied.
  const qi::Address* transferSourceHead(ast::Block* block, ast::Expression* expression, std::int64_t tokenIndex);
  void emitDynamicArrayTransferCall(ast::Block* block, const qi::Address* address,
                                    const ostel::typesystem::TypeDescriptor* type, const qi::Address* source,
                                    const qi::Address* head, const qi::Address* sourceHead, std::int64_t tokenIndex);
  void emitDynamicArrayReusingCopy(ast::Block* block, const qi::Address* address,
                                   const ostel::typesystem::TypeDescriptor* type, const qi::Address* source,
                                   const qi::Address* head, std::int64_t tokenIndex);
  void emitProjectedDynamicArrayValueCopy(ast::Block* block, const qi::Address* base, const fieldPath& path,
                                          const ostel::typesystem::TypeDescriptor* type, const qi::Address* value,
                                          const qi::Address* transferHead, std::int64_t tokenIndex);
  const qi::Address* projectedStoreRegionHead(ast::Block* block, ast::Expression* target, std::int64_t tokenIndex);
  // ---- end of memory.

  ast::Block* abstractSyntax;
  std::shared_ptr<ostel::token::TokenHandler> tokenHandler;
  std::shared_ptr<qi::IntermediateCodeUnit> intermediateCode;
  // The unit's arena, which lives as long as the unit: nearly every lowering makes operands and
  // instructions in it, and the unit hands it out only through a virtual call.
  qi::Arena& arena;
  GeneratorOptions options;
  std::vector<const qi::Address*> expressionStack;
  CodeGenerationResult codeGeneration;
  // The routine being generated: its body block (the root block for "main").
  ast::Block* currentRoutine = nullptr;
  // The block of a statement, expression or declaration of the routine being generated: the
  // routine's body, since no block lies between a body and what it holds, so the lowerings need
  // not search the parents of every node they visit. Outside a routine (a lowering asked on its
  // own) the search answers.
  ast::Block* blockOf(const ast::Node* node) const {
    return currentRoutine != nullptr ? currentRoutine : node->CurrentBlock();
  }
  // The static depth of such a node, -1 outside any block.
  std::int64_t depthOf(const ast::Node* node) const {
    const ast::Block* block = blockOf(node);
    return block != nullptr ? block->Depth() : -1;
  }
  // How many static levels lie between such a node and the block of a declaration it names. Most
  // names a routine reads are its own, declared right in its body, which spares the search for the
  // declaration's block at nearly every use.
  std::int64_t levelsUpTo(const ast::Node* node, const ast::Declaration* declaration) const {
    // Inside a routine a node's depth is the routine's, so its own declarations lie no level up.
    if (currentRoutine != nullptr && declaration->Parent() == currentRoutine) return 0;
    return depthOf(node) - declaration->Depth();
  }
  // The targets of the set constructors being lowered, innermost last.
  std::vector<const qi::Address*> setConstructorStack;
  // The byte-offset cursors that counted loops keep for string index reads, by index expression.
  std::map<const ast::Expression*, const qi::Address*> forCursorReads;
  // The region heads of region-owning function bodies and of the region-owning compound
  // statements open at this point, by scope owner; lookups only, never an order.
  std::unordered_map<const ast::Node*, regionHead> deferHeads;
  // The function's defer head; empty for a function that owns no region.
  std::string deferHeadName;
  std::vector<openScope> openScopes;
  std::unordered_map<const ast::FunctionDeclaration*, bool> upLevelResultWriters;
  // Nodes the generator makes for its own lowerings (the nil store of a cleared owning slot, the
  // bitset halves of masked patterns).
  ast::NodeArena madeNodes;
  // The label operands made last, by the slot of their text (see labelLiteral).
  static constexpr std::size_t kLabelOperandSlots = 1024;
  std::array<const qi::Address*, kLabelOperandSlots> labelOperands{};
  // The scalar literal operands made last, by the slot of their type and value (see
  // literalOperand). A scalar's kind and its bits tell it from every other value of its type.
  enum class scalarKind : std::uint8_t { Boolean, Integer, Natural, Real };
  struct keptLiteral {
    const ostel::typesystem::TypeDescriptor* type = nullptr;
    std::uint64_t bits = 0;
    scalarKind kind = scalarKind::Boolean;
    const qi::Address* operand = nullptr;
    bool holds(const ostel::typesystem::TypeDescriptor* t, scalarKind k, std::uint64_t b) const {
      return operand != nullptr && type == t && kind == k && bits == b;
    }
  };
  static constexpr std::size_t kLiteralOperandSlots = 256;
  std::array<keptLiteral, kLiteralOperandSlots> literalOperands{};
  keptLiteral& literalSlot(const ostel::typesystem::TypeDescriptor* type, scalarKind kind, std::uint64_t bits) {
    const std::uint64_t mixed =
        (bits ^ (reinterpret_cast<std::uintptr_t>(type) >> 4) ^ (static_cast<std::uint64_t>(kind) << 56)) *
        0x9E3779B97F4A7C15ull;
    return literalOperands[static_cast<std::size_t>(mixed >> 40) & (kLiteralOperandSlots - 1)];
  }
  // Makes the operand of the value, which the kind and bits describe, and keeps it in the entry.
  const qi::Address* keepLiteral(keptLiteral& kept, const ostel::typesystem::TypeDescriptor* type, scalarKind kind,
                                 std::uint64_t bits, qi::Value&& value);
  // The place operands made last, by the slot of their symbol and shape (see symbolPlace).
  struct keptPlace {
    const qi::Symbol* symbol = nullptr;
    std::int64_t depth = 0;
    std::uint32_t shape = 0;
    const qi::Address* operand = nullptr;
  };
  static constexpr std::size_t kPlaceOperandSlots = 256;
  std::array<keptPlace, kPlaceOperandSlots> placeOperands{};
  // Makes the place operand symbolPlace has none kept for.
  const qi::Address* symbolPlaceMade(const qi::SymbolPtr& symbol, bool parameter, std::int64_t depth,
                                     qi::MemoryModifier modifier);
};

// The number of ordinal leaves of the type whose zero lies outside their domain, so that a zeroed
// value of the type needs stores of their defaults; saturates instead of overflowing.
std::int64_t deviatingOrdinalLeafStores(const ostel::typesystem::TypeDescriptor* type);
// An ordinal default as a literal: its value and whether it needs 32 or 64 bits.
struct ordinalDefaultLiteral {
  qi::Value value;
  int bits = 32;
};
ordinalDefaultLiteral ordinalDefaultLiteralPayload(const ostel::typesystem::TypeDescriptor* storageType,
                                                   std::int64_t value);

// The segments of the first projection then of the second, byte offsets added, the second's leaf
// type unless unknown; an absent projection gives the other.
std::optional<qi::AddressProjection> mergeAddressProjections(const std::optional<qi::AddressProjection>& first,
                                                             const std::optional<qi::AddressProjection>& second);

// The place a conformant argument views (address-of looked through), and whether it can be viewed.
std::pair<ast::Expression*, bool> conformantViewArrayArgument(ast::Expression* argument);
// The place's type for the view: a selected pointer stands for what it points to.
const ostel::typesystem::TypeDescriptor* conformantPlaceType(ast::Expression* place);
// The root use of the place's access path when it names a parameter or variable; none otherwise.
ast::IdentifierUse* conformantPlaceRootUse(ast::Expression* place);
std::string describeConformantPlace(ast::Expression* place);

// Whether a counted loop's control type admits index cursors: the sized integers, nothing else.
bool isForIndexCursorControlType(const ostel::typesystem::TypeDescriptor* type);

// The emitter of one intrinsic kind: the generator, the block, the call's identifier use, the
// intrinsic's function type and the evaluated arguments.
using IntrinsicEmitter = void (*)(generator&, ast::Block*, ast::IdentifierUse*, const ostel::typesystem::FunctionTypeDescriptor*,
                                  const std::vector<const qi::Address*>&);

// Looks the kind up in the intrinsic emitter table and calls its emitter; 11038 for a kind without one.
void emitIntrinsic(ostel::typesystem::IntrinsicKind kind, generator& g, ast::Block* block, ast::IdentifierUse* use,
                   const ostel::typesystem::FunctionTypeDescriptor* functionType,
                   const std::vector<const qi::Address*>& arguments);

}  // namespace vorn::generator
