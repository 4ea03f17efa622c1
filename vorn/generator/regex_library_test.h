// The literal tier's verbs of the regex unit as the standard library's contract declares them (a
// pointer to a compiled pattern and the text; Find answers a Match record), and a routine of the
// strings unit whose pattern is a string, published before the analyzer resolves the imports.
#pragma once

#include <string>
#include <vector>

#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/structure.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/registry.h"

namespace vorn::generator::testing {

// False when a namespace or a declaration is refused. With findTakesStart, Find is declared with a
// third parameter, the starting position, and answers a record of Found, Start and Length.
inline bool PublishRegexLibrary(ast::GlobalRegistry& registry, ast::NodeArena& arena, bool findTakesStart = false) {
  namespace ts = ostel::typesystem;
  auto* types = registry.TypeRegistry();
  const auto* int64 = types->BuiltInDataType("int64");
  const auto* text = types->BuiltInDataType("string");
  std::vector<ts::StructureField*> fields = {
      ts::NewStructureField(types->Arena(), "Found", types->BuiltInDataType("bool")),
      ts::NewStructureField(types->Arena(), "Start", int64),
      ts::NewStructureField(types->Arena(), findTakesStart ? "Length" : "Stop", int64),
      ts::NewStructureField(types->Arena(), "Groups",
                            ts::NewDynamicArrayTypeDescriptor(types->Arena(), "IntList", int64,
                                                              ts::DataTypeOrigin::Vorn, types->Abi()))};
  const auto* match =
      ts::NewStructureTypeDescriptor(types->Arena(), "Match", fields, false, ts::DataTypeOrigin::Vorn, types->Abi());
  const auto* pattern = ts::NewPointerTypeDescriptor(types->Arena(), int64, ts::DataTypeOrigin::Vorn, types->Abi());
  bool published = registry.RegisterNamespace("regex") == nullptr && registry.RegisterNamespace("strings") == nullptr;
  auto publish = [&](const char* space, const char* name, std::vector<const ts::TypeDescriptor*> parameters,
                     const ts::TypeDescriptor* result) {
    ts::FunctionParameters list;
    for (const auto* p : parameters) {
      list.push_back(ts::NewFunctionParameter(types->Arena(), p, ts::ParameterPassingMode::ByValue));
    }
    const auto* type = ts::NewImportedFunctionTypeDescriptor(types->Arena(), list, result, false,
                                                             ts::DataTypeOrigin::Vorn, types->Abi(), false, false,
                                                             nullptr, ts::ErrorTest::None, 0, false, false, false,
                                                             false, false);
    auto* signature = ast::newSignatureDeclaration(arena, name, {}, "", 0);
    signature->SetProvenance(space);
    ast::AbstractSyntax content;
    content.GlobalName = std::string(space) + "__" + name;
    signature->SetSymbol(ast::NewSymbol(name, ast::EntryKind::Signature, type, ostel::errors::Component::Ast, content));
    published = published && registry.PublishDeclarationAsView(space, signature) == nullptr;
  };
  publish("regex", "Matches", {pattern, text}, types->BuiltInDataType("bool"));
  publish("regex", "Count", {pattern, text}, int64);
  if (findTakesStart) {
    publish("regex", "Find", {pattern, text, int64}, match);
  } else {
    publish("regex", "Find", {pattern, text}, match);
  }
  publish("strings", "Similar", {text, text}, types->BuiltInDataType("bool"));
  return published;
}

}  // namespace vorn::generator::testing
