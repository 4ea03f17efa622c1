// Variable sections: "var" followed by identifier groups, in blocks and inline in statements.
#include "vorn/parser/parser.h"
#include "vorn/parser/parser_impl.h"

namespace vorn::parser {

Parser::Declarations Parser::variableWord(ast::VariableKind variableKind, bool oneGroup) {
  nextToken();
  Declarations out;
  do {
    IdentifierGroup group = identifierGroup(false, false, true, true);
    if (!group.typeText.empty()) {
      // A group of several names with one initializer or address was reported; the expression
      // goes to the first variable only, so that no node has two parents.
      bool first = true;
      for (const auto& member : group.members) {
        if (member.name.empty()) continue;
        auto* v = arena_.Make<ast::VariableDeclaration>(member.name);
        v->DataTypeName_ = group.typeText;
        v->TokenStreamIndexIdentifier = member.nameIndex;
        v->TokenStreamIndexDataType = group.typeIndex;
        v->VariableKind_ = variableKind;
        if (first) {
          v->Initializer_ = group.initializer;
          v->Absolute_ = group.absolute;
          ast::Adopt(v, group.initializer);
          ast::Adopt(v, group.absolute);
          first = false;
        }
        out.push_back(v);
      }
    }
    if (oneGroup) break;
  } while (is(Token::Identifier) && !contextSensitiveDeclarationFollows());
  return out;
}

}  // namespace vorn::parser
