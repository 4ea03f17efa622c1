// Fixtures for the resolution tests: contract snippets, a unit holding exactly the given libraries
// (loaded without the loader's validation, so that resolution's own checks are reached), and the
// code and text of a diagnostic.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "ostel/errors/errors.h"
#include "ostel/typesystem/typesystem.h"
#include "vorn/interop/embedded.h"
#include "vorn/interop/interop_impl.h"

namespace vorn::interop::testing {

namespace ts = ostel::typesystem;
using Abi = ostel::platform::ApplicationBinaryInterface;
using Encoding = ostel::platform::StringEncoding;
using Surfaces = std::map<std::string, ImportedContractSurface>;

inline constexpr Abi kSystemV = Abi::X86_64_ELF_GNU_SystemV;
inline constexpr Abi kAapcs64 = Abi::AArch64_ELF_GNU_AAPCS64;

// "<code> <message>" of an interop diagnostic, "" for none.
inline std::string Diagnostic(const Error& err) {
  if (!err) return "";
  auto d = ostel::support::As<ostel::errors::ComponentError>(err);
  if (!d) return "unattributed: " + err->Text();
  return std::to_string(d->Code()) + " " + d->Message();
}
// The diagnostic's code, 0 for none.
inline std::int64_t Code(const Error& err) {
  auto d = ostel::support::As<ostel::errors::ComponentError>(err);
  return d ? d->Code() : 0;
}
// The diagnostic that the error wraps.
inline Error Inner(const Error& err) { return err ? err->Unwrap() : nullptr; }

// Type references.
inline std::string Builtin(const std::string& name) { return R"({"kind":"builtin","name":")" + name + R"("})"; }
inline std::string Named(const std::string& name) { return R"({"kind":"named","name":")" + name + R"("})"; }
inline std::string PointerTo(const std::string& to, const std::string& kind = "pointer") {
  return R"({"kind":")" + kind + R"(","to":)" + to + "}";
}
inline std::string DynamicArrayOf(const std::string& element) {
  return R"({"kind":"dynamic_array","element":)" + element + "}";
}
inline const std::string kVoid = R"({"kind":"void"})";

// A field {name, type} and a record type contract of such fields.
inline std::string Field(const std::string& name, const std::string& type) {
  return R"({"name":")" + name + R"(","type":)" + type + "}";
}
inline std::string Record(const std::string& name, const std::string& fields, const std::string& extra = "") {
  return R"({"name":")" + name + R"(","kind":"record","fields":[)" + fields + "]" + extra + "}";
}
// A library entry whose contract holds the members.
inline std::string Library(const std::string& name, const std::string& members, const std::string& language = "c",
                           const std::string& abi = "") {
  return R"({"name":")" + name + R"(","language":")" + language + R"(","contract":{"abi":")" + abi + R"(",)" +
         members + "}}";
}
inline std::string Types(const std::string& types) { return R"("types":[)" + types + "]"; }
inline std::string Constants(const std::string& constants) { return R"("constants":[)" + constants + "]"; }
inline std::string Functions(const std::string& functions) { return R"("functions":[)" + functions + "]"; }

// A unit that holds the libraries of a contract file's "libraries" list as read, and a registry of
// the target.
class Resolution {
 public:
  explicit Resolution(const std::string& libraries, Abi abi = kSystemV, Encoding encoding = Encoding::Utf8)
      : encoding_(encoding), registry_(ts::NewTypeRegistry(abi, encoding)) {
    auto files = std::make_shared<MemoryFileSet>();
    files->Put("default_library_contracts.json", R"({"libraries":[]})");
    auto made = newInteroperabilityUnitFrom(ExternalLinkProfile::Static, files);
    EXPECT_TRUE(made);
    unit_ = std::move(made).Value();
    auto file = ParseLibraryContractFile(R"({"libraries":[)" + libraries + "]}");
    EXPECT_TRUE(file) << (file ? "" : file.Err()->Text());
    if (file) unit_->Contracts.Libraries = std::move(file->Libraries);
  }

  Result<Surfaces> Resolve() { return unit_->ResolveContractSurface(encoding_, *registry_); }
  // The failure of the resolution; "" when it succeeds.
  std::string Failure() { return Diagnostic(Resolve().Err()); }

  interoperabilityUnit& Unit() { return *unit_; }
  const ts::TypeRegistry& Registry() const { return *registry_; }
  const TypeContract& TypeContractOf(std::size_t library, std::size_t type) {
    return unit_->Contracts.Libraries.at(library).Contract.Types->at(type);
  }

 private:
  Encoding encoding_;
  std::unique_ptr<ts::TypeRegistry> registry_;
  std::unique_ptr<interoperabilityUnit> unit_;
};

// The named type of a library in the surfaces; none when absent.
inline const ts::TypeDescriptor* TypeIn(const Surfaces& surfaces, const std::string& library,
                                        const std::string& name) {
  auto it = surfaces.find(library);
  if (it == surfaces.end()) return nullptr;
  for (const auto& t : it->second.Declarations.Types) {
    if (t.IdentifierName == name) return t.DataType;
  }
  return nullptr;
}

}  // namespace vorn::interop::testing
