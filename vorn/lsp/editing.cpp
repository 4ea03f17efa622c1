/*
 * Answers three requests made while a document is edited: signature help, inlay hints and
 * completion within an import statement. Signature help and completion rescan the client's current
 * text to see which tokens surround the cursor, then look up the names found there in the
 * analysis, which need not match that text. Inlay hints work on the analysis alone, with the token
 * stream its syntax nodes index into. Tokens count lines and columns from one and the protocol
 * counts from zero, so each crossing adds or subtracts one. Without an analysis the result is null
 * or an empty list, not an error.
 */
#include <algorithm>

#include "ostel/support/format.h"
#include "ostel/token/token.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/walk.h"
#include "vorn/lsp/server.h"
#include "vorn/scanner/scanner.h"

namespace vorn::lsp {

using ast::NodeKind;
using ostel::support::Format;
using ostel::token::Token;
using ostel::token::TokenStream;

namespace {

// How far back from the cursor a call's opening parenthesis is looked for.
constexpr std::size_t kSignatureLookBack = 512;

// The client's current text of the document, scanned afresh; what the scanner finds wrong in it
// is not this request's business.
TokenStream Rescan(const document& text) {
  auto scanner = scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(),
                                     ostel::errors::NewErrorHandler());
  return scanner.Scan(std::string_view(text.Text));
}

// The first token at or after the position; the number of tokens when there is none.
std::size_t CursorToken(const TokenStream& tokens, position at) {
  const std::int64_t line = at.Line + 1, column = at.Character + 1;
  // Binary search, which relies on tokens being in source order: everything below low starts
  // before the position, and everything from high on does not. A cursor inside a word yields the
  // token after it, since the word itself starts earlier.
  std::size_t low = 0, high = tokens.Size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::int64_t tokenLine = tokens.LineAt(middle);
    const bool before = tokenLine < line || (tokenLine == line && tokens.ColumnAt(middle) < column);
    if (before) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// The tokens that end the search for the call around the cursor, and for the import statement.
constexpr ostel::token::Tokens kCallSearchEnds{
    Token::Semicolon, Token::Begin,    Token::End,      Token::Then,      Token::Else,
    Token::Do,        Token::Repeat,   Token::Import,   Token::Constant,  Token::Type,
    Token::Variable,  Token::Function, Token::Procedure, Token::Program,  Token::Generic};
// Semicolon is not in this set, so the search for the import word passes over earlier clauses that
// end in one.
constexpr ostel::token::Tokens kImportSearchEnds{Token::Begin,    Token::Constant,  Token::Type,
                                                 Token::Variable, Token::Function,  Token::Procedure,
                                                 Token::Program,  Token::Library,   Token::Object,
                                                 Token::Generic};

// An unknown type counts as none, so labels leave it out instead of printing a placeholder.
bool HasType(const ostel::typesystem::TypeDescriptor* type) { return type != nullptr && !type->IsUnknown(); }

Json Completion(const std::string& label, int kind, const std::string& detail) {
  Json item = Json::object();
  item["label"] = label;
  item["kind"] = kind;
  if (!detail.empty()) item["detail"] = detail;
  return item;
}

}  // namespace

// Tries the root scope first. A name that resolves there to something other than a signature
// doesn't end the lookup; it goes on to the uses. Null means that neither step found a routine.
ast::SignatureDeclaration* resolveSignatureByName(ast::Block* root, const std::string& name) {
  if (root == nullptr) return nullptr;
  if (ast::DeclarationScope* scope = root->DeclarationScope()) {
    if (ast::Declaration* declaration = scope->ResolveName(name).first.Declaration) {
      if (auto* signature = declaration->AsSignature()) return signature;
    }
  }
  // A callee the root scope does not know (a local routine, an instance) is found through a use.
  ast::SignatureDeclaration* found = nullptr;
  // The first callback tells which subtrees to skip. Once a signature is found it skips all that
  // remain, so the first match in pre-order wins.
  ast::ForEachPreOrder(
      root, [&](ast::Node* node) { return found != nullptr || foreignDeclarationSubtree(node); },
      [&](ast::Node* node) {
        if (found != nullptr || node->Kind() != NodeKind::IdentifierUse) return;
        auto* use = static_cast<ast::IdentifierUse*>(node);
        // Names are compared through templateName, so a use of a generic instance can match the
        // plain name written in the text.
        if (templateName(use->IdentifierName()) != name) return;
        if (ast::Declaration* declaration = use->Declaration()) found = declaration->AsSignature();
      });
  return found;
}

Json signatureHelp(const SourceAnalysis* analysis, const document* text, position at) {
  if (analysis == nullptr || analysis->Syntax == nullptr || text == nullptr) return nullptr;
  const TokenStream tokens = Rescan(*text);
  const std::size_t cursor = CursorToken(tokens, at);

  // The walk goes backwards and counts only commas outside nested calls. For "f(a, g(b, c), " it
  // passes one comma, skips the inner pair by raising and lowering depth, passes another, and
  // reaches f's parenthesis with commas = 2, the third parameter.
  std::int64_t depth = 0, commas = 0;
  std::string callee;
  const std::size_t last = cursor > kSignatureLookBack ? cursor - kSignatureLookBack : 0;
  // j stays one above the token's index, so the unsigned counter can stop at zero without
  // wrapping.
  for (std::size_t j = cursor; j > last; --j) {
    const std::size_t i = j - 1;
    const Token kind = tokens.KindAt(i);
    if (kCallSearchEnds.Contains(kind)) break;
    if (kind == Token::RightParenthesis) {
      ++depth;
    } else if (kind == Token::LeftParenthesis) {
      if (depth > 0) {
        --depth;
        continue;
      }
      // An open parenthesis ends the search whatever precedes it. After anything but an identifier
      // callee stays empty, and the request is answered with null.
      if (i > 0 && tokens.KindAt(i - 1) == Token::Identifier) callee = std::string(tokens.ValueAt(i - 1));
      break;
    } else if (kind == Token::Comma && depth == 0) {
      ++commas;
    }
  }
  if (callee.empty()) return nullptr;
  ast::SignatureDeclaration* signature = resolveSignatureByName(analysis->Syntax, callee);
  if (signature == nullptr) return nullptr;

  const auto parameters = signature->Parameters();
  Json labels = Json::array();
  std::string joined;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const auto* type = parameters[i]->DataType();
    // The label of a parameter is repeated letter for letter in the joined signature, which lets a
    // client find and highlight it there.
    std::string label = HasType(type) ? Format("%s : %s", parameters[i]->IdentifierName(), type->String())
                                      : parameters[i]->IdentifierName();
    if (i > 0) joined += ", ";
    joined += label;
    Json parameter = Json::object();
    parameter["label"] = std::move(label);
    labels.push_back(std::move(parameter));
  }
  const std::string name = signature->IdentifierName();
  std::string label = Format("%s(%s)", templateName(name), joined);
  if (signature->IsFunction() && HasType(signature->ReturnType())) {
    label = Format("%s : %s", label, signature->ReturnType()->String());
  }
  if (std::string domain = signature->FailsDomainName(); !domain.empty()) label += " fails " + domain;
  const auto count = static_cast<std::int64_t>(parameters.size());
  // Surplus commas stay on the last parameter: with two parameters and three commas, min(3, 1)
  // gives 1.
  const std::int64_t active = count > 0 ? std::min(commas, count - 1) : commas;

  Json information = Json::object();
  information["label"] = std::move(label);
  information["parameters"] = std::move(labels);
  Json result = Json::object();
  result["signatures"] = Json::array({std::move(information)});
  result["activeSignature"] = 0;
  result["activeParameter"] = active;
  return result;
}

Json inlayHints(const SourceAnalysis* analysis, position start, position end) {
  Json hints = Json::array();
  if (analysis == nullptr || analysis->Syntax == nullptr || !analysis->Tokens) return hints;
  // Node indexes refer to this stream. A fresh scan of edited text would number its tokens
  // differently and misplace the hints.
  const auto& tokens = *analysis->Tokens;
  auto add = [&](std::int64_t line, std::int64_t character, std::string label, int kind, bool left) {
    // Only the lines count: a hint belongs to the range when its line does.
    if (line < start.Line || line > end.Line) return;
    Json hint = Json::object();
    hint["position"] = positionJson(line, character);
    hint["label"] = std::move(label);
    hint["kind"] = kind;
    hint[left ? "paddingLeft" : "paddingRight"] = true;
    hints.push_back(std::move(hint));
  };
  ast::ForEachPreOrder(analysis->Syntax, foreignDeclarationSubtree, [&](ast::Node* node) {
    if (node->Kind() != NodeKind::IdentifierUse) return;
    auto* use = static_cast<ast::IdentifierUse*>(node);
    const auto& arguments = use->Arguments();
    // A use without arguments gets no hint at all, not even for its type arguments.
    if (arguments.empty()) return;
    ast::Declaration* declaration = use->Declaration();
    ast::SignatureDeclaration* signature = declaration != nullptr ? declaration->AsSignature() : nullptr;
    if (signature == nullptr) return;

    // The type arguments of a generic instance, which its name carries after doubled underscores.
    const std::string& name = use->IdentifierName();
    if (name.find("__") != std::string::npos) {
      if (auto [token, known] = tokens.GetTokenDescription(use->Index()); known) {
        std::string label = "of ";
        std::size_t from = name.find("__") + 2;
        // Cuts the name at each double underscore after the first: "swap__int32__bool" gives
        // "int32", then "bool", and the label "of int32, bool".
        for (bool first = true;; first = false) {
          const std::size_t next = name.find("__", from);
          if (!first) label += ", ";
          label += name.substr(from, next == std::string::npos ? std::string::npos : next - from);
          if (next == std::string::npos) break;
          from = next + 2;
        }
        const auto length = static_cast<std::int64_t>(ostel::support::RuneCount(token.TokenValue));
        add(token.Line - 1, token.Column - 1 + length, std::move(label), 1, true);
      }
    }
    const auto parameters = signature->Parameters();
    // Bounded by both lists, as a call still being written may have more or fewer arguments than
    // the routine has parameters.
    for (std::size_t i = 0; i < arguments.size() && i < parameters.size(); ++i) {
      const std::string parameter = parameters[i]->IdentifierName();
      if (parameter.empty() || parameter.find("__") != std::string::npos) continue;
      const ast::Expression* argument = arguments[i];
      if (argument == nullptr) continue;
      // An argument that is just a variable of the parameter's name already says what the hint
      // would.
      if (argument->Kind() == NodeKind::IdentifierUse &&
          static_cast<const ast::IdentifierUse*>(argument)->IdentifierName() == parameter) {
        continue;
      }
      if (auto [token, known] = tokens.GetTokenDescription(argument->Index()); known) {
        // Placed in front of the argument's token, with kind 2, the protocol's parameter hint.
        add(token.Line - 1, token.Column - 1, parameter + ":", 2, false);
      }
    }
  });
  return hints;
}

Json completions(const SourceAnalysis* analysis, const document* text, position at) {
  Json items = Json::array();
  if (analysis == nullptr || !analysis->ImportableSurface || text == nullptr) return items;
  const TokenStream tokens = Rescan(*text);
  const std::size_t cursor = CursorToken(tokens, at);

  bool importing = false;
  // Walks back to the import word. Meeting a word that opens another part of the source first
  // means the cursor is not in an import, and nothing is offered.
  for (std::size_t j = cursor; j > 0 && !importing; --j) {
    const Token kind = tokens.KindAt(j - 1);
    if (kind == Token::Import) importing = true;
    if (kImportSearchEnds.Contains(kind)) return items;
  }
  if (!importing) return items;

  // The import statement starts after the nearest semicolon or import word before the cursor.
  std::size_t start = 0;
  // start becomes the index after the separator, so only the current clause is looked at. In
  // "import a : m; b" with the cursor at the end, it points at b, and the colon of the first
  // clause doesn't count.
  for (std::size_t j = cursor; j > 0; --j) {
    const Token kind = tokens.KindAt(j - 1);
    if (kind == Token::Semicolon || kind == Token::Import) {
      start = j;
      break;
    }
  }
  bool afterColon = false;
  for (std::size_t i = start; i < cursor; ++i) afterColon = afterColon || tokens.KindAt(i) == Token::Colon;
  const auto units = analysis->ImportableUnits();
  if (afterColon) {
    // Behind the colon a unit is expected, so unit names are offered, with the protocol's kind 9,
    // module.
    for (const auto& unit : units) items.push_back(Completion(unit, 9, "unit"));
    return items;
  }

  // Before the colon: the unit named after it, when one is, chooses whose names are offered.
  std::optional<std::string> filter;
  // Looks ahead only to the end of the clause. The bound i + 1 < Size keeps the token after a
  // colon readable, and a colon without a name behind it sets no filter.
  for (std::size_t i = cursor; i + 1 < tokens.Size(); ++i) {
    const Token kind = tokens.KindAt(i);
    if (kind == Token::Semicolon) break;
    if (kind == Token::Colon && tokens.KindAt(i + 1) == Token::Identifier) {
      filter = std::string(tokens.ValueAt(i + 1));
      break;
    }
  }
  for (const auto& unit : units) {
    // Without a filter the names of all units are offered. A filter naming an unknown unit matches
    // none and leaves the list empty.
    if (filter && unit != *filter) continue;
    // The lookup with at throws on a missing key, so each unit listed by ImportableUnits has to be
    // present in ImportableSurface.
    for (const auto& name : analysis->ImportableSurface->at(unit)) items.push_back(Completion(name, 3, unit));
  }
  return items;
}

}  // namespace vorn::lsp
