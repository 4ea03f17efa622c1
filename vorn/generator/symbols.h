// The symbol configuration: before any code is emitted, every declaration gets its quarvel symbol
// and its quarvel name, and the name is written back into the declaration's tree symbol.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/ast/ast.h"

namespace vorn::generator {

// A literal's or constant's value in the unit's form; false for a value the unit cannot hold as it
// stands (an untyped compile-time integer, an array constant).
bool literalValue(const std::any& value, quarvel::intermediate::Value& out);
// The same for a value of the given type: a wide integer's value is held as a 64-bit integer
// when it fits one, else as its decimal text, the form the back end reads for wider values.
bool typedLiteralValue(const std::any& value, const ostel::typesystem::TypeDescriptor* type,
                       quarvel::intermediate::Value& out);

struct symbolConfiguration {
  quarvel::intermediate::IntermediateCodeUnit* unit = nullptr;
  std::string unitName;
};

// The unit's (or the graft namespace's) name, the enclosing functions outermost first and the
// function's own name, joined by "." and made safe for the linker.
std::string flatFunctionName(const ast::FunctionDeclaration* function, const std::string& unitName);

// The walk callback: configures the node's declaration, if it makes one.
void configureSymbols(ast::Node* node, symbolConfiguration& configuration);
void configureVariableSymbol(ast::VariableDeclaration* variable, quarvel::intermediate::IntermediateCodeUnit& unit);
// A variable operand of the symbol, by its key and type, carrying the number configuration gave
// it: later passes find the variable's place by that number.
quarvel::intermediate::Address* variableAddressOf(quarvel::intermediate::Arena& arena,
                                                  const quarvel::intermediate::Symbol& symbol,
                                                  std::int64_t depthDifference,
                                                  quarvel::intermediate::MemoryModifier modifier);
// A 64-bit unsigned word goes into an argument or state record with its bits as they are and is
// read back as it is: a checked cast to int64 and back would refuse the values from 2^63 up.
bool travelsUncast(const ostel::typesystem::TypeDescriptor* type);
// A generator lowered as a state record, whose frame parameter points to its record.
bool isStateRecordGenerator(const ast::FunctionDeclaration* function);
// A declaration of such a generator's body that its record keeps: a variable other than the
// return variable.
bool isStateRecordLocal(const ast::Declaration* declaration);
// The counted loops of the body that hold an emit, in pre-order: a state record keeps each one's
// last value, which the loop evaluated once, in a field of its own after the locals.
std::vector<ast::ForStatement*> suspendingCountedLoops(ast::FunctionDeclaration* function);
// The task's or generator's body variables and its frame parameter; gives the frame parameter's name.
std::vector<std::string> configureTaskParameters(ast::FunctionDeclaration* function,
                                                 quarvel::intermediate::IntermediateCodeUnit& unit);

// A pointer to the type on the registry's ABI, with the pointee's origin plus the vorn bit.
const ostel::typesystem::TypeDescriptor* pointerTypeTo(const ostel::typesystem::TypeRegistry* registry,
                                                       const ostel::typesystem::TypeDescriptor* type);

// The quarvel name of a tree symbol: the global name of a signature, the flat name otherwise.
// 11012 for a symbol the tree does not own, 11014 for a signature without a global name.
const std::string& getIntermediateCodeNameFromAbstractSyntaxSymbol(const ast::SymbolRef& symbol);
// Records the usage count and the block in the symbol's abstract-syntax part; 11013 for a symbol
// the quarvel unit does not own.
void setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(const quarvel::intermediate::SymbolPtr& symbol,
                                                            std::int64_t usageCount, std::int64_t blockId);

}  // namespace vorn::generator
