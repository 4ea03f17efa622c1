// Compiler-made code, written into each unit's tree after parsing and before analysis: variable
// initializers become assignments at the start of their bodies, and record types that own other
// records through plain pointers get dispose procedures ("disposeSubtree_" and "disposeFields_"
// followed by the type's name). Everything made here is ordinary tree, told apart by its marks:
// initializer-born assignments, system parameters and system functions.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vorn/ast/node.h"

namespace vorn::ast {

class DataTypeDeclaration;
class Declaration;
class FunctionDeclaration;
class ParameterDeclaration;
class RecordTypeExpression;
class Statement;

// Takes every variable initializer out of its declaration and puts the assignment of it to the
// variable into the body: block variables first in the block's statement, in declaration order;
// inline variables of a compound statement at their source position in that compound. Nested
// function bodies are handled too. A body that is not a plain compound statement is wrapped in
// one, so no initializer is lost. Reports nothing.
Error SynthesizeVariableInitializerAssignments(NodeArena& arena, Block* root);
Error synthesizeBlockInitializerAssignments(NodeArena& arena, Block* block);

// Appends to the root block the dispose procedures of the root's record types that are reachable
// through owning pointer fields (a field of type "ptr." and a root record's name) from a record
// that has such a field. Generic record templates take no part. Does nothing for any other block.
void SynthesizeDisposeProcedures(NodeArena& arena, Block* block);

// True for an identifier use that resolves to a compiler-made (system) parameter, such as the "p"
// of a synthesized dispose procedure.
bool IsCompilerAuthoredParameterUse(const Expression* expression);

// One field of a record that owns the record it points to.
struct owningPointerField {
  std::string fieldName;
  std::string pointeeTypeName;
};

std::map<std::string, DataTypeDeclaration*> collectRecordTypeDeclarations(Block* block);
std::pair<RecordTypeExpression*, bool> recordTypeExpressionOf(const DataTypeDeclaration* declaration);
std::vector<owningPointerField> owningPointerFieldsOf(const DataTypeDeclaration* declaration,
                                                      const std::set<std::string>& recordNames);
std::vector<std::string> disposeSubtreeClosure(const std::vector<std::string>& owners,
                                               const std::map<std::string, DataTypeDeclaration*>& records,
                                               const std::set<std::string>& recordNames);

// The highest block identifier in the subtree, starting from `highest`.
std::int64_t highestBlockIdentifier(const Node* node, std::int64_t highest);

// A function declaration of the given kind with its body block, opened inside `outer` with the
// identifier: its parameters move into the body and a function with a return type gets its
// return variable. The caller appends it where it belongs.
FunctionDeclaration* authorSystemFunction(NodeArena& arena, Block* outer, const std::string& name,
                                          const std::vector<ParameterDeclaration*>& parameters,
                                          const std::string& returnTypeName, FunctionKind kind, Statement* body,
                                          std::int64_t index, std::int64_t blockId);

}  // namespace vorn::ast
