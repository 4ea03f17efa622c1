// State-record generators: the generator's parameters, locals, position and value live in a
// record in the consumer's frame, and each emit is a point at which the body returns and resumes.
#include "vorn/generator/generator_impl.h"

namespace vorn::generator {

void generator::emitStructGeneratorEmit(ast::EmitStatement* statement, ast::Block*, const qi::Address*) {
  stop(statement, "state-record generators");
}

void generator::generateForInStructGenerator(ast::ForInStatement* statement, ast::Block*, const qi::Address*,
                                             ast::FunctionDeclaration*) {
  stop(statement, "state-record generators");
}

}  // namespace vorn::generator
