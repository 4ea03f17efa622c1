// Generics on the tree, before and during analysis.
//
// Type names are text ("List of integer", "Map of (string, List of integer)", behind qualifiers
// "own.", "als.", "ptr."): they are read back here, and a template's type text and type expression
// are copied with parameter names replaced by argument texts. Function templates (functions with
// type parameters of their own or inherited from an enclosing gen section) are recognised and
// instantiated for a binding under the instance name; generic data types are instantiated by text
// in the synthesize step, each distinct instance once.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ostel/typesystem/generic.h"
#include "vorn/ast/node.h"

namespace ostel::typesystem {
class TypeRegistry;
}

namespace vorn::ast {

class ArrayDimensionSpecifier;
class DataTypeDeclaration;
class Declaration;
class FunctionDeclaration;
class GenericDeclaration;
class IdentifierUse;
class TypeExpression;

// ---- Type names and substitution --------------------------------------------------------------

// Parameter name to argument text.
using TypeNameBinding = std::map<std::string, std::string>;

// (template name, argument texts, true) for a spelled generic use; (name, none, false) for any
// other name, array forms with bounds and span forms among them. Qualifiers are not removed.
std::tuple<std::string, std::vector<std::string>, bool> ParseParameterizedTypeName(const std::string& name);
// The arguments of a parenthesized list, split at top-level ", ".
std::vector<std::string> splitTopLevelArguments(const std::string& text);
// (the leading "own.", "als." and "ptr." qualifiers in source order, the rest).
std::pair<std::string, std::string> SplitTypeNameQualifiers(const std::string& name);
// The name with bound parameter names replaced, inside arguments and behind qualifiers.
std::string substituteTypeName(const std::string& name, const TypeNameBinding* binding);
// A copy of the type expression with the binding applied to its type names and to the value
// parameters in its bounds; an absent binding makes a plain copy. Absent stays absent.
TypeExpression* substituteTypeExpression(NodeArena& arena, TypeExpression* expression, const TypeNameBinding* binding,
                                         const ostel::typesystem::TypeRegistry* registry);
std::vector<ArrayDimensionSpecifier*> cloneArrayDimensions(NodeArena& arena,
                                                           const std::vector<ArrayDimensionSpecifier*>& dimensions,
                                                           const TypeNameBinding* binding,
                                                           const ostel::typesystem::TypeRegistry* registry);
// Replaces the identifier uses of bound value parameters in the expression: by an integer literal
// when the argument is decimal digits, else by a use of the argument's name as a constant. The
// expression itself is answered unless it is such a use.
Expression* substituteValueParameters(NodeArena& arena, Expression* expression, const TypeNameBinding* binding);
void substituteValueParametersBelow(NodeArena& arena, Node* node, const TypeNameBinding* binding);
std::pair<Expression*, bool> substitutedValueUse(NodeArena& arena, const IdentifierUse* use,
                                                 const TypeNameBinding* binding);

// ---- Templates and function instances -----------------------------------------------------------

// The block's gen section; empty for none.
std::vector<GenericDeclaration*> TypeParametersOf(Block* block);
// The function's type parameters: the gen entries of enclosing blocks that its signature mentions
// (and that no nearer declaration hides), then its own gen section.
std::vector<GenericDeclaration*> EffectiveTypeParametersOf(const FunctionDeclaration* function);
// Whether EffectiveTypeParametersOf(function) has any; builds nothing unless an enclosing block
// has a gen section.
bool HasTypeParameters(const FunctionDeclaration* function);
// Adds the base names a spelled type name mentions, the names used in array bounds among them.
void collectTypeNameBaseIdentifiers(const std::string& name, std::set<std::string>& names);
// A function with type parameters, or a data type declaration with an "of" clause.
bool IsGenericTemplate(const Node* node);
// The value parameters of the gen section of the block the declaration stands in.
std::set<std::string> TemplateValueParameterNames(const Declaration* declaration);
// The template's name followed by "__" and the bound type's text for each bound parameter.
std::string InstantiatedFunctionName(const FunctionDeclaration* function,
                                     const ostel::typesystem::TypeBindings& binding);
// The instance of the template for the binding, appended to `block` (the unit's root block): a
// copy of the body whose block declares each bound parameter as its type or value.
FunctionDeclaration* InstantiateGenericFunction(NodeArena& arena, Block* block, FunctionDeclaration* function,
                                                const ostel::typesystem::TypeBindings& binding);
bool shapeTypeMentioningParameters(const DataTypeDeclaration* declaration,
                                   const ostel::typesystem::TypeBindings& binding);
// Renames every identifier use of the name in the subtree.
void renameIdentifierUses(Node* node, const std::string& from, const std::string& to);

// ---- Generic type instances -----------------------------------------------------------------------

// Instantiates every spelled use of a generic data type template of the root block, rewrites the
// uses to the instance names and appends the instances, each after the instances it contains by
// value. Errors 3032 (nesting) and 3033 (size) append nothing. Other blocks are left alone.
Error SynthesizeGenericTypeInstantiations(NodeArena& arena, Block* block);
// The instance of the template for the argument texts, not yet attached.
DataTypeDeclaration* InstantiateGenericType(NodeArena& arena, Block* block, DataTypeDeclaration* template_,
                                            const std::vector<std::string>& arguments);
std::map<std::string, DataTypeDeclaration*> collectGenericTypeTemplates(Block* block);
bool templateHasExpressionSizedDimension(const DataTypeDeclaration* template_, const std::set<std::string>& valueNames);
bool expressionMentionsValueParameter(const Node* node, const std::set<std::string>& names);
std::vector<Declaration*> orderInstantiationsByValueDependencies(const std::vector<DataTypeDeclaration*>& instances);

}  // namespace vorn::ast
