// The contract file a linked library writes for its importers: the surface its units publish, the
// libraries they import, its initializer, the flags that link it and the text of its generic
// templates, written beside the library as "vorn.external".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "ostel/platform/platform.h"
#include "ostel/support/format.h"
#include "ostel/typesystem/typesystem.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/ast/ast.h"
#include "vorn/compiler/contracts/contracts.h"

namespace vorn::compiler::contracts {

namespace {

namespace ts = ostel::typesystem;
using ast::NodeKind;
using ostel::support::Format;
using ostel::support::NewError;

// Replaces the file by the text only once all of it is written: a failure leaves whatever stood
// there before (it may be a contract written by hand) and no partial file.
Error WriteWhole(const std::string& path, const std::string& text) {
  // The temporary file is made in the target's own directory because rename works only within one
  // file system. A bare file name has an empty parent path, for which "." stands in.
  const std::string directory = std::filesystem::path(path).parent_path().string();
  std::string pattern = (directory.empty() ? std::string(".") : directory) + "/.vorn.external.XXXXXX";
  // mkstemp writes the chosen name over the X characters, so it needs a writable buffer that ends
  // in a zero byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return NewError(Format("create %s: %s", pattern, std::strerror(errno)));
  auto fail = [&](const char* what) {
    // Saved first, since close and unlink may overwrite errno before the message is built. The
    // helper closes the descriptor and so may be used only while it is still open.
    const int saved = errno;
    ::close(fd);
    ::unlink(name.data());
    return NewError(Format("%s %s: %s", what, path, std::strerror(saved)));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    // One write may take fewer bytes than asked, so the loop goes on from what is done. A call
    // interrupted by a signal is repeated from the same place, and an empty text skips the loop
    // and gives an empty file.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file readable by its owner alone, and the rename would carry that mode
  // over to the contract.
  if (::fchmod(fd, 0644) != 0) return fail("chmod");
  // Flushed before the rename, so that after a crash the final name does not stand for contents
  // that never reached the disk.
  if (::fsync(fd) != 0) return fail("sync");
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(name.data());
    return NewError(Format("close %s: %s", path, std::strerror(saved)));
  }
  // The rename swaps the new file in as one step: a reader sees either the old contract or the
  // complete new one.
  if (::rename(name.data(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(name.data());
    return NewError(Format("rename onto %s: %s", path, std::strerror(saved)));
  }
  return nullptr;
}

// The stamps and declared parameters of the declaration a published one stands for.
struct declaredShape {
  // Names and modes run in parallel: entry i of both describes parameter i.
  std::vector<std::string> names;
  std::vector<ts::ParameterPassingMode> modes;
  bool touchesShared = false;
  bool maySuspend = false;
};

// Prefers the declaration that the published one was derived from and falls back to the published
// one when the origin is null or not callable. Parameters and flags are then read from that single
// source, so they agree with each other.
declaredShape ShapeOf(ast::SignatureDeclaration* published) {
  ast::Declaration* origin = ast::rootOrigin(published);
  ast::SignatureDeclaration* source = published;
  if (origin != nullptr &&
      (origin->Kind() == NodeKind::SignatureDeclaration || origin->Kind() == NodeKind::FunctionDeclaration)) {
    source = static_cast<ast::SignatureDeclaration*>(origin);
  }
  declaredShape shape;
  for (auto* parameter : source->Parameters()) {
    shape.names.push_back(parameter->IdentifierName());
    shape.modes.push_back(parameter->PassingMode());
  }
  // Without a symbol both flags keep their false defaults.
  if (const auto& symbol = source->Symbol()) {
    shape.touchesShared = symbol->Content().TouchesShared;
    shape.maySuspend = symbol->Content().MaySuspend;
  }
  return shape;
}

// The value of a published constant: the view's own, else its origin's.
std::any ConstantValue(ast::ConstantDeclaration* constant) {
  std::any value = constant->Value();
  if (value.has_value()) return value;
  ast::Declaration* origin = ast::rootOrigin(constant);
  // Asking the origin is pointless when it is the constant itself, and the kind is checked because
  // the cast below is not.
  if (origin != nullptr && origin != constant && origin->Kind() == NodeKind::ConstantDeclaration) {
    value = static_cast<ast::ConstantDeclaration*>(origin)->Value();
  }
  // Last resort after the view and the origin. The result can still be empty, so a caller may get
  // a std::any without a value.
  if (!value.has_value() && constant->Symbol()) value = constant->Symbol()->Content().Value;
  return value;
}

}  // namespace

// Sorts what the units publish into constants, functions and types, unit by unit in the order of
// publication. The first function that cannot be expressed in a contract ends the work with an
// error, so a caller never sees a partial surface.
Result<LibrarySurface> gatherLibrarySurface(ast::GlobalRegistry& registry, const std::vector<Unit>& units,
                                            const std::string& libraryName) {
  LibrarySurface surface;
  const auto encoding = registry.TargetPlatform().StringEncoding;
  for (const auto& unit : units) {
    const auto* published = registry.Declarations(unit.OutputName);
    // A unit for which the registry holds no published declarations adds nothing and is no error.
    if (published == nullptr) continue;
    for (ast::Declaration* declaration : *published) {
      const std::string name = declaration->IdentifierName();
      switch (declaration->Kind()) {
        case NodeKind::ConstantDeclaration: {
          auto* constant = static_cast<ast::ConstantDeclaration*>(declaration);
          // Enumeration literals and error codes are not listed as constants; the break leaves the
          // switch, and the loop goes on with the next declaration.
          if (ast::Any(constant->ConstantKind() & (ast::ConstantKind::Enumeration | ast::ConstantKind::ErrorCode))) {
            break;
          }
          surface.Constants.push_back({name, constant->DataType(), ConstantValue(constant)});
          break;
        }
        case NodeKind::SignatureDeclaration: {
          auto* signature = static_cast<ast::SignatureDeclaration*>(declaration);
          // Generators are left out here and travel as templates: gatherLibraryGenericTemplates
          // keeps them even when they have no type parameters.
          if (signature->IsGeneratorDeclaration()) break;
          const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(signature->DataType());
          // Has to come before the generic and task checks, which use the type.
          if (type == nullptr) {
            return NewError(Format("contract emission: published function %q in library %q has no function type",
                                   name, libraryName));
          }
          // A generic function has no one signature: importers instantiate its template.
          if (ts::ContainsGenericParameter(type)) break;
          // A task body receives one pointer to its packed arguments: called as a plain function it
          // would read the wrong arguments.
          if (signature->IsTaskDeclaration() || type->IsTask()) {
            return NewError(Format("contract emission: published function %q in library %q is a task, which has no "
                                   "interop contract shape",
                                   name, libraryName));
          }
          // Only functions with one concrete signature get here. A generic function with a
          // conformant array has already left the switch, so it is not refused and still travels
          // as a template.
          for (const auto* parameter : type->Parameters()) {
            if (ts::IsConformantArrayType(parameter->Type)) {
              return NewError(Format("contract emission: published function %q in library %q carries a conformant "
                                     "array parameter, which has no interop contract shape",
                                     name, libraryName));
            }
            // An owning pointer hands its cell to the callee, while a contract pointer lends it: the
            // importer would release the cell a second time.
            if (parameter->Type != nullptr && parameter->Type->IsPointer() &&
                parameter->Type->HasOrigin(ts::DataTypeOrigin::Owning)) {
              return NewError(Format("contract emission: published function %q in library %q carries an owning "
                                     "pointer parameter, which has no interop contract shape",
                                     name, libraryName));
            }
          }
          declaredShape shape = ShapeOf(signature);
          // The symbol is built from the library's name, not the unit's, so functions from
          // different units of one library share a prefix. The types come from the published
          // signature, the parameter names, modes and flags from ShapeOf.
          surface.Functions.push_back({name, ostel::platform::GlobalSymbolName(libraryName, name, encoding), type,
                                       std::move(shape.names), std::move(shape.modes), shape.touchesShared,
                                       shape.maySuspend});
          break;
        }
        case NodeKind::DataTypeDeclaration: {
          auto* type = static_cast<ast::DataTypeDeclaration*>(declaration);
          // A generic type has no one layout: it travels as a template.
          if (!type->TypeParameters().empty()) break;
          surface.Types.push_back({name, type->DataTypeDefinition()});
          break;
        }
        // Published declarations of other kinds have no entry in the surface and are passed over
        // without an error.
        default:
          break;
      }
    }
  }
  return surface;
}

std::vector<std::string> gatherRequiredLibraries(const std::vector<Unit>& units, bool holvetSdkLinked) {
  std::vector<std::string> required;
  // Seeding the set with std keeps it out of the result even when a unit imports it.
  std::set<std::string> seen{"std"};
  for (const auto& unit : units) {
    for (const auto& import : gatherUnitImportContracts(unit.AbstractSyntax)) {
      // Counts the library, not the imported name or its alias: two names imported from posix give
      // one entry. insert reports whether the name was new, so the list keeps the order of first
      // appearance while the set filters repeats.
      if (seen.insert(import.Namespace).second) required.push_back(import.Namespace);
    }
  }
  if (holvetSdkLinked && seen.insert("holvet").second) required.push_back("holvet");
  return required;
}

// Gathers the surface, lets interop build the contract file from it, then adds link flags and
// templates and writes the result. Writing comes last, so an error in an earlier step leaves an
// existing contract file as it was.
Error EmitLibraryContractFile(ast::GlobalRegistry& registry, const std::vector<Unit>& units,
                              std::vector<interop::GenericTemplateContract> templates, const std::string& libraryName,
                              const std::string& buildDirectory, const std::string& outputFilePath,
                              const std::vector<std::string>& externalLinkerFlags, bool holvetSdkLinked) {
  auto surface = gatherLibrarySurface(registry, units, libraryName);
  if (!surface) return surface.Err();
  std::string initializer;
  // One initializer is recorded for the library: when several units have a label, the last one
  // wins, and when none has, the string stays empty.
  for (const auto& unit : units) {
    if (unit.IntermediateCode && !unit.IntermediateCode->InitializerLabel().empty()) {
      initializer = unit.IntermediateCode->InitializerLabel();
    }
  }
  const auto* types = registry.TypeRegistry();
  // The registry is dereferenced in the call below, so a build without one has to stop here.
  if (types == nullptr) return NewError("contract emission: the build has no type registry");
  auto file = interop::EmitLibraryContractFile(libraryName, "vorn", surface->Types, surface->Functions,
                                               surface->Constants, initializer,
                                               registry.TargetPlatform().StringEncoding,
                                               gatherRequiredLibraries(units, holvetSdkLinked), *types);
  if (!file) return file.Err();
  // A reference into the file, so the changes below reach the text written at the end. It relies
  // on the emitter having put in a library and a static flag list.
  auto& contract = file->Libraries.front().Contract;
  auto& flags = *contract.Link.Static.Flags;
  // The library itself comes before the external flags: a linker that resolves static archives
  // from left to right must meet the library before those that satisfy its references.
  flags.push_back(outputFilePath);
  flags.insert(flags.end(), externalLinkerFlags.begin(), externalLinkerFlags.end());
  // A library without templates keeps the field as the emitter left it.
  if (!templates.empty()) contract.GenericTemplates = std::move(templates);
  const std::string path = (std::filesystem::path(buildDirectory) / kLibraryContractFileName).string();
  return WriteWhole(path, interop::WriteLibraryContractFile(*file));
}

}  // namespace vorn::compiler::contracts
