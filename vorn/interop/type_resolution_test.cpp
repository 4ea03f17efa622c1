/*
 * Checks how library contracts written as JSON become type descriptors, imported constants and
 * error domain ids. Helpers such as Library, Types, Record and Field build the contract text, a
 * Resolution takes it, and a test then inspects the surfaces from Resolve or compares the text
 * from Failure, which is empty on success. Expected diagnostics start with the failure's number
 * and spell the message out, so a change of number or wording breaks them. Descriptors compared by
 * pointer must be the same object, while Equal and Fingerprint compare what they describe. Tests
 * of recorded domain ids also read LibraryDomainIds from the unit after resolving.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/interop/resolution_test.h"
#include "vorn/interop/resolver_impl.h"

namespace vorn::interop {
namespace {

using namespace testing;  // NOLINT

// Node is named by its own field while it is still being resolved. That is allowed because a
// pointer stands between; the same reference by value is refused as a cycle in RefusedReferences.
TEST(TypeResolution, PointerToItselfIsCompletedWithTheFinishedRecord) {
  Resolution r(Library("a", Types(Record("Node", Field("next", PointerTo(Named("Node"))) + "," +
                                                     Field("value", Builtin("int32"))))));
  auto surfaces = r.Resolve();
  ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
  const auto* node = ts::AsInterface<ts::StructureTypeDescriptor>(TypeIn(*surfaces, "a", "Node"));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->String(), "a.Node");
  const auto* next = ts::AsInterface<ts::PointerTypeDescriptor>(node->Field("next")->DataType());
  ASSERT_NE(next, nullptr);
  // The pointer must lead to the very descriptor that the library lists, not to a copy or a
  // placeholder left from the time when Node was incomplete.
  EXPECT_EQ(next->ValueType(), node);
  // The pointer takes bytes 0 to 7 and the int32 bytes 8 to 11; four bytes of padding then bring
  // the size to a multiple of the pointer's alignment of 8.
  EXPECT_EQ(node->Size(), 16);
  EXPECT_TRUE(node->HasOrigin(ts::DataTypeOrigin::C | ts::DataTypeOrigin::External));
}

// The cycle crosses a library border: a.A needs b.B, which needs a.A again. Neither library can be
// completed alone, so the order in which they are listed cannot satisfy both references by itself.
TEST(TypeResolution, MutuallyPointingRecordsShareDescriptorsAcrossLibraries) {
  Resolution r(Library("a", Types(Record("A", Field("b", PointerTo(Named("b.B"), "borrowed_pointer"))))) + "," +
               Library("b", Types(Record("B", Field("a", PointerTo(Named("a.A")))))));
  auto surfaces = r.Resolve();
  ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
  const auto* a = ts::AsInterface<ts::StructureTypeDescriptor>(TypeIn(*surfaces, "a", "A"));
  const auto* b = ts::AsInterface<ts::StructureTypeDescriptor>(TypeIn(*surfaces, "b", "B"));
  ASSERT_TRUE(a && b);
  const auto* toB = ts::AsInterface<ts::PointerTypeDescriptor>(a->Fields()[0]->DataType());
  const auto* toA = ts::AsInterface<ts::PointerTypeDescriptor>(b->Fields()[0]->DataType());
  EXPECT_EQ(toB->ValueType(), b);
  EXPECT_EQ(toA->ValueType(), a);
  // Both fields are pointers, but only the one declared as borrowed_pointer carries the Alias
  // origin; the plain pointer in B must not pick it up.
  EXPECT_TRUE(toB->HasOrigin(ts::DataTypeOrigin::Alias));
  EXPECT_FALSE(toA->HasOrigin(ts::DataTypeOrigin::Alias));
}

// One Resolution can be resolved repeatedly, and each run makes its own descriptors. Code that
// mixes the results of two runs must therefore compare with Equal, because pointer comparison
// tells equal types apart.
TEST(TypeResolution, ResolvingAgainBuildsEqualButDistinctTypes) {
  Resolution r(Library("a", Types(Record("Node", Field("next", PointerTo(Named("Node")))))));
  auto first = r.Resolve();
  auto second = r.Resolve();
  ASSERT_TRUE(first && second);
  const auto* one = TypeIn(*first, "a", "Node");
  const auto* two = TypeIn(*second, "a", "Node");
  EXPECT_NE(one, two);
  EXPECT_TRUE(one->Equal(two));
  // Fingerprints must not depend on object addresses or on the run, even for a type that refers to
  // itself.
  EXPECT_EQ(one->Fingerprint(2), two->Fingerprint(2));
}

TEST(TypeResolution, RefusedReferences) {
  struct Case {
    std::string name;
    std::string libraries;
    std::string want;
  };
  // R would have to contain a whole R, which has no finite size, so no order of resolution can
  // complete it.
  const std::string selfByValue = Record("R", Field("self", Named("R")));
  // The cases also fix how names appear in messages. The kind " Pointer" is reported trimmed and
  // in lower case as 'pointer', whereas the unknown kind 'Struct' keeps its spelling. A blank
  // reference is shown as '<empty>', and " .T" loses its leading space but is still refused,
  // because nothing stands before the dot.
  const std::vector<Case> cases = {
      // A record's fields are reported in the record's name.
      {"RecordHoldingItselfByValue", Library("a", Types(selfByValue)),
       "423 cyclic type contract resolution detected for 'a.R' while resolving function 'a.R' in library 'a'"},
      {"AliasCycle",
       Library("a", Types(R"({"name":"X","kind":"alias","type":)" + Named("Y") + R"(},{"name":"Y","kind":"alias","type":)" +
                          Named("X") + "}")),
       "423 cyclic type contract resolution detected for 'a.X' while resolving function '<contract-types>' in "
       "library 'a'"},
      {"BuiltinSpelledWithCapital", Library("a", Types(Record("R", Field("s", Builtin("String"))))),
       "420 invalid type reference payload for kind 'builtin' in function 'a.R' of library 'a'"},
      {"VoidField", Library("a", Types(Record("R", Field("v", kVoid)))),
       "420 invalid type reference payload for kind 'void' in function 'a.R' of library 'a'"},
      {"PointerWithoutTarget", Library("a", Types(Record("R", Field("p", R"({"kind":" Pointer"})")))),
       "420 invalid type reference payload for kind 'pointer' in function 'a.R' of library 'a'"},
      {"DynamicArrayOfVoid", Library("a", Types(Record("R", Field("d", DynamicArrayOf(kVoid))))),
       "420 invalid type reference payload for kind 'void' in function 'a.R' of library 'a'"},
      {"UnknownKind", Library("a", Types(Record("R", Field("d", R"({"kind":"Struct"})")))),
       "419 invalid type reference kind 'Struct' in function 'a.R' of library 'a'"},
      {"TwoDots", Library("a", Types(Record("R", Field("d", Named("x..y"))))),
       "421 invalid named type reference 'x..y' in function 'a.R' of library 'a'"},
      {"ThreeParts", Library("a", Types(Record("R", Field("d", Named("a.b.c"))))),
       "421 invalid named type reference 'a.b.c' in function 'a.R' of library 'a'"},
      {"EmptySide", Library("a", Types(Record("R", Field("d", Named(" .T"))))),
       "421 invalid named type reference '.T' in function 'a.R' of library 'a'"},
      {"Blank", Library("a", Types(Record("R", Field("d", Named("  "))))),
       "421 invalid named type reference '<empty>' in function 'a.R' of library 'a'"},
      {"NoSuchLibrary", Library("a", Types(Record("R", Field("d", Named("nolib.T"))))),
       "422 type contract 'nolib.T' referenced by function 'a.R' in library 'a' was not found"},
      {"DuplicateTypeInOneLibrary",
       Library("a", Types(Record("Handle", Field("x", Builtin("int32"))) + "," +
                          Record(" Handle", Field("x", Builtin("int32"))))),
       "448 duplicate type contract ' Handle' in library 'a'"},
      {"UnsupportedLanguage", Library("a", Types(Record("R", Field("x", Builtin("int32")))), "pascal"),
       "464 unsupported language 'pascal' for library 'a'"},
  };
  for (const auto& c : cases) {
    // The trace adds the case name to a failed expectation, since all the cases share one line of
    // code.
    SCOPED_TRACE(c.name);
    Resolution r(c.libraries);
    // A contract that resolves by mistake yields an empty text here and so fails the comparison
    // too.
    EXPECT_EQ(r.Failure(), c.want);
  }
}

// Holding a record by value needs its complete type, so resolution recurses once for each link.
// The limit turns an overlong chain into a diagnostic instead of letting contract data decide how
// deep the call stack grows.
TEST(TypeResolution, NamedTypesNestToABoundedDepth) {
  // A chain of records, each holding the next by value and so resolved inside it.
  auto chain = [](int length) {
    std::string types;
    // The loop stops one short of the length, because the last record must hold an int32 and refer
    // to nothing. For length 3 it writes T0 and T1, and T2 is added after it.
    for (int i = 0; i + 1 < length; ++i) {
      types += Record("T" + std::to_string(i), Field("next", Named("T" + std::to_string(i + 1)))) + ",";
    }
    return Library("a", Types(types + Record("T" + std::to_string(length - 1), Field("x", Builtin("int32")))));
  };
  // T0 to T255 are exactly 256 nested levels, the deepest chain that is accepted.
  EXPECT_EQ(Resolution(chain(256)).Failure(), "");
  // T256 would be level 257, so the message names it and its referrer T255. The other 4743 records
  // behind it play no part in the result.
  EXPECT_EQ(Resolution(chain(5000)).Failure(),
            "539 type contract 'a.T256' referenced by function 'a.T255' in library 'a' nests named types more than 256 "
            "levels deep: each level is resolved inside the one that refers to it");
}

// Two libraries may each declare a Handle, because a type is known by its library and its name
// together.
TEST(TypeResolution, LibrariesKeyTheNamespaceOfTypeNames) {
  const std::string handle = Record("Handle", Field("fd", Builtin("int32")));
  // The reference has spaces around both parts and around the dot; each side is trimmed
  // separately, so it still means b.Handle.
  Resolution r(Library("a", Types(handle)) + "," + Library("b", Types(handle)) + "," +
               Library("c", Types(Record("User", Field("h", Named(" b . Handle "))))));
  auto surfaces = r.Resolve();
  ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
  const auto* a = TypeIn(*surfaces, "a", "Handle");
  const auto* b = TypeIn(*surfaces, "b", "Handle");
  EXPECT_EQ(a->String(), "a.Handle");
  EXPECT_EQ(b->String(), "b.Handle");
  const auto* user = ts::AsInterface<ts::StructureTypeDescriptor>(TypeIn(*surfaces, "c", "User"));
  // Pointer identity proves which Handle was taken. Since both records have the same single field,
  // a comparison of their layout would say little about the choice.
  EXPECT_EQ(user->Fields()[0]->DataType(), b);
}

// A library may state the ABI it was built for, and that must agree with the target of the
// compilation. The same library text is resolved for both targets, so the target alone decides
// between success and failure.
TEST(TypeResolution, StatedAbiMustMatchTheTarget) {
  const std::string lib = Library("a", Types(Record("R", Field("x", Builtin("int32")))), "c", "aarch64-elf-gnu-aapcs64");
  EXPECT_EQ(Resolution(lib, kAapcs64).Failure(), "");
  EXPECT_EQ(Resolution(lib, kSystemV).Failure(),
            "460 library 'a' contract ABI 'aarch64-elf-gnu-aapcs64' does not match compilation ABI "
            "'X86_64_ELF_GNU_SystemV'");
  // A library that states no ABI is not held to one and resolves for this target.
  EXPECT_EQ(Resolution(Library("a", Types(Record("R", Field("x", Builtin("int32"))))), kSystemV).Failure(), "");
}

// Literals of enumerations and codes of error domains become constants of the library, in one
// namespace with the constants it declares itself. An alias of an enumeration contributes the
// literals again, so Red from Color collides with Red from Shade.
TEST(TypeResolution, EnumerationsAndErrorDomainsContributeTheirConstants) {
  Resolution r(Library("a", Types(R"({"name":"Color","kind":"enum","literals":[{"name":"Red"},{"name":" Green "}]},
      {"name":"Shade","kind":"alias","type":)" + Named("Color") + R"(},
      {"name":"Errs","kind":"error_domain","literals":[{"name":"E1"}]})")));
  auto surfaces = r.Resolve();
  ASSERT_TRUE(surfaces.Ok() == false);  // the alias lists the enumeration's literals a second time
  EXPECT_EQ(Diagnostic(surfaces.Err()), "451 duplicate constant contract 'Red' in library 'a'");

  // Without the alias the same enumeration resolves. The constant K has an explicit value, unlike
  // the literals and codes, which get theirs from their position.
  Resolution ok(Library("a", Types(R"({"name":"Color","kind":"enum","literals":[{"name":"Red"},{"name":" Green "}]},
      {"name":"Errs","kind":"error_domain","literals":[{"name":"E1"},{"name":"E2"}]})") + "," +
                             Constants(R"({"name":"K","type":)" + Builtin("int32") + R"(,"value":7})")));
  auto s = ok.Resolve();
  ASSERT_TRUE(s) << Diagnostic(s.Err());
  const auto& constants = s->at("a").Declarations.Constants;
  std::vector<std::string> names;
  for (const auto& c : constants) names.push_back(c.IdentifierName);
  // Constants from types come first, in the order of the types and of their literals, and declared
  // constants follow. The indices used below rely on this order. " Green " is listed under its
  // trimmed name.
  EXPECT_EQ(names, (std::vector<std::string>{"Red", "Green", "E1", "E2", "K"}));
  // Green is the second literal of Color, and counting starts at 0. The any_cast also requires the
  // value to be held as an std::int64_t, as it throws for another type.
  EXPECT_EQ(std::any_cast<std::int64_t>(constants[1].Value), 1);
  EXPECT_EQ(constants[1].Origin, ImportedConstantOrigin::EnumLiteral);
  EXPECT_EQ(constants[3].Origin, ImportedConstantOrigin::ErrorCode);
  // E2 stands at index 3 of the whole list but has the value 1, because numbering starts again for
  // each error domain.
  EXPECT_EQ(std::any_cast<std::int64_t>(constants[3].Value), 1);
  EXPECT_EQ(constants[4].Origin, ImportedConstantOrigin::Contract);
  EXPECT_TRUE(s->at("a").Functions.empty());
}

// Library a declares no types and b no functions, yet both surfaces exist and can be asked for
// either list. The size of 2 shows that no surface is added for a library that was not given.
TEST(TypeResolution, EverySurfaceHasItsListsAndOnlyLoadedLibraries) {
  Resolution r(Library("a", Functions("")) + "," + Library("b", Types("")));
  auto surfaces = r.Resolve();
  ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
  ASSERT_EQ(surfaces->size(), 2u);
  EXPECT_TRUE(surfaces->at("a").Declarations.Types.empty());
  EXPECT_TRUE(surfaces->at("b").Functions.empty());
}

// A system library's error domains take the first ids even behind a library loaded ahead of it,
// so the runtime can raise posix.OsError failures under one id in every build.
// A Vorn library's build also records its ids of the domains it borrows from other contracts; they
// map onto this build's ids of those domains beside the library's own.
TEST(TypeResolution, BorrowedDomainIdsMapOntoTheIdsOfTheLendingContract) {
  // An empty second argument leaves the library_domain_id key out altogether, which differs from
  // recording the id 0: zero is refused, as the cases below show for borrowed domains.
  auto domain = [](const std::string& name, const std::string& recorded) {
    return R"({"name":")" + name + R"(","kind":"error_domain","literals":[{"name":")" + name + R"(Code"}])" +
           (recorded.empty() ? "" : R"(,"library_domain_id":)" + recorded) + "}";
  };
  // Library v always records id 1 for its own domain, so a borrowed id of 1 must collide with it.
  auto borrowing = [&](const std::string& ids) {
    return Library("v", Types(domain("Own", "1")) + R"(,"borrowed_domain_ids":)" + ids, "vorn");
  };
  // "lender" resolves first here, so its domains take 0x4000 and 0x4001, v's own 0x4002.
  const std::string lender = Library("lender", Types(domain("Fault", "") + "," + domain("Other", "")));
  const std::string record = R"({"name":"Plain","kind":"record","fields":[]})";
  // The recorded numbers need not follow the order of this build: 16391 belongs to Other, which
  // has 0x4001 here, and 16402 to Fault, which has 0x4000. The mapping goes by the qualified name,
  // not by rank.
  Resolution r(lender + "," + borrowing(R"({"lender.Other":16391,"lender.Fault":16402})"));
  // The second Resolve in the message runs only when the assertion fails, so on success the unit
  // is read after a single run.
  ASSERT_TRUE(r.Resolve()) << Diagnostic(r.Resolve().Err());
  EXPECT_EQ(r.Unit().LibraryDomainIds(),
            (LibraryDomainIdMap{{"v", {{1, 0x4002}, {16391, 0x4001}, {16402, 0x4000}}}}));

  struct Refused {
    std::string ids;
    std::string diagnostic;
  };
  // The values 0 and 32768 lie just outside the accepted range at either end. Uniqueness covers
  // own and borrowed ids together, and when two borrowed domains share an id, the second one is
  // reported.
  const Refused refused[] = {
      {R"({"lender.Fault":0})", "540 error domain 'lender.Fault' in library 'v' records the library's own domain id "
                               "'0', outside 1..32767: a domain a library borrows has an id of the range that "
                               "contracts use"},
      {R"({"lender.Fault":32768})", "540 error domain 'lender.Fault' in library 'v' records the library's own "
                                   "domain id '32768', outside 1..32767: a domain a library borrows has an id of "
                                   "the range that contracts use"},
      {R"({"lender.Fault":1})", "541 error domain 'lender.Fault' in library 'v' records the library's own domain id "
                               "'1', which another domain of the library records too: each domain's failures must "
                               "keep their own id"},
      {R"({"lender.Fault":16400,"lender.Other":16400})", "541 error domain 'lender.Other' in library 'v' records the "
                                                       "library's own domain id '16400', which another domain of "
                                                       "the library records too: each domain's failures must keep "
                                                       "their own id"},
      {R"({"lender.Plain":16400})", "538 function '<borrowed-domain-ids>' in library 'v' names 'lender.Plain' as its "
                                   "error domain, but that type is not an error domain"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.ids);
    // The lender gets the record Plain as well, so the last case finds the name and fails because
    // it is no error domain, not because the type is absent.
    Resolution bad(Library("lender", Types(domain("Fault", "") + "," + domain("Other", "") + "," + record)) + "," +
                   borrowing(c.ids));
    // Only the beginning of the message is compared, as far as the expected text reaches, so
    // further text after it is accepted.
    EXPECT_EQ(bad.Failure().substr(0, c.diagnostic.size()), c.diagnostic);
    // A refused contract must leave no ids behind, not even the valid one that v recorded for Own.
    EXPECT_TRUE(bad.Unit().LibraryDomainIds().empty());
  }
}

TEST(TypeResolution, SystemLibrariesTakeTheFirstDomainIds) {
  auto domain = [](const std::string& name) {
    return R"({"name":")" + name + R"(","kind":"error_domain","literals":[{"name":")" + name + R"(Code"}]})";
  };
  std::string system = Library("posix", Types(domain("OsError")));
  // The key is inserted in front of the "contract" key, beside it in the library object. If the
  // helper stopped writing that key, find would return npos and insert would throw.
  system.insert(system.find(R"("contract")"), R"("type":"system",)");
  // The system library is listed last on purpose: ids handed out in plain loading order would give
  // 0x4000 to Mine.
  Resolution r(Library("user", Types(domain("Mine")), "vorn") + "," + system);
  auto surfaces = r.Resolve();
  ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
  const auto* os = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(TypeIn(*surfaces, "posix", "OsError"));
  const auto* mine = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(TypeIn(*surfaces, "user", "Mine"));
  ASSERT_NE(os, nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(os->DomainId(), 0x4000);
  EXPECT_EQ(mine->DomainId(), 0x4001);
}

// A Vorn library's own numbering of its error domains travels with its contract, and the
// resolution maps it onto the ids it gives the same domains.
TEST(TypeResolution, RecordedLibraryDomainIdsMapOntoTheContractIds) {
  auto domain = [](const std::string& name, const std::string& recorded) {
    return R"({"name":")" + name + R"(","kind":"error_domain","literals":[{"name":")" + name + R"(Code"}])" +
           (recorded.empty() ? "" : R"(,"library_domain_id":)" + recorded) + "}";
  };
  // Library c is resolved ahead of v and takes 0x4000, so v starts at 0x4001. First and Second
  // record 2 and 1, the reverse of their order, which keeps the mapping from passing by mere
  // offset.
  Resolution r(Library("c", Types(domain("Plain", ""))) + "," +
               Library("v", Types(domain("First", "2") + "," + domain("Second", "1") + "," + domain("Bare", "")),
                       "vorn"));
  auto surfaces = r.Resolve();
  ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
  const auto* second = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(TypeIn(*surfaces, "v", "Second"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->DomainId(), 0x4002);
  // Recorded id 1 belongs to Second and 2 to First. Bare records no id and so has no entry, and c
  // has none either.
  EXPECT_EQ(r.Unit().LibraryDomainIds(),
            (LibraryDomainIdMap{{"v", {{1, 0x4002}, {2, 0x4001}}}}));

  struct Refused {
    std::string recorded;
    std::string diagnostic;
  };
  // For a library's own domains the upper limit is 16383, because 16384 is 0x4000, the first id
  // given to contracts. Borrowed domains may go up to 32767.
  const Refused refused[] = {
      {"0", "540 error domain 'v.Second' in library 'v' records the library's own domain id '0', outside 1..16383: a "
            "library numbers its own domains below the range that contracts use"},
      {"16384", "540 error domain 'v.Second' in library 'v' records the library's own domain id '16384', outside "
                "1..16383: a library numbers its own domains below the range that contracts use"},
      {"2", "541 error domain 'v.Second' in library 'v' records the library's own domain id '2', which another domain "
            "of the library records too: each domain's failures must keep their own id"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.recorded);
    // First holds the id 2 in every case, so the third case is a repeat while the first two fail
    // on their range.
    Resolution bad(Library("v", Types(domain("First", "2") + "," + domain("Second", c.recorded)), "vorn"));
    EXPECT_EQ(bad.Failure(), c.diagnostic);
    EXPECT_TRUE(bad.Unit().LibraryDomainIds().empty());
  }
}

}  // namespace
}  // namespace vorn::interop
