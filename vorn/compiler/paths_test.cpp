// Source, contract, build and target paths.
#include "vorn/compiler/paths.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

TEST(Paths, LexicalOperations) {
  struct Case {
    const char* path;
    const char* clean;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"./out//x/", "out/x"},
      {"a/../..", ".."},
      {"/../a", "/a"},
      {"a/./b/../c", "a/c"},
      {"//", "/"},
      {"../../x", "../../x"},
  };
  // The table covers both fates of an unmatched "..": kept in a relative path, as in "../../x",
  // and dropped at the root, as in "/../a".
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
  EXPECT_EQ(DirOf("x.vorn"), ".");
  EXPECT_EQ(DirOf("/x.vorn"), "/");
  EXPECT_EQ(BaseOf(""), ".");
  EXPECT_EQ(BaseOf("/"), "/");
  // The dot belongs to a directory, so the file has no extension, and the replacement on the next
  // line has to append instead of cutting at "dir".
  EXPECT_EQ(ExtOf("build/dir.v/file"), "");
  EXPECT_EQ(replaceFileExtension("build/dir.v/file", extension::Object), "build/dir.v/file.o");
  EXPECT_EQ(replaceFileExtension("build/a/x.s", extension::Object), "build/a/x.o");
  EXPECT_EQ(sanitizePathForFilesystem("."), "");
  // The second pair of dots sits inside a name and is still replaced, so sanitizing works on text
  // and not on whole path elements.
  EXPECT_EQ(sanitizePathForFilesystem("../v1..2"), "__parent__/v1__parent__2");
  EXPECT_EQ(getFullPath("build/export", "x", {extension::Diagnostics, extension::Json}),
            "build/export/x.010.diagnostics.json");
  auto base = toIntermediateBaseFilePath("build/a/x.s");
  EXPECT_EQ(base.folder, "build/a/export");
  EXPECT_EQ(base.baseName, "x");
}

TEST(Paths, SourceListSplitting) {
  EXPECT_EQ(getSourcePathSet("a.vorn, b.vorn"), (std::vector<std::string>{"a.vorn", "b.vorn"}));
  // A trailing comma is not swallowed: it adds an empty piece, which the source check later turns
  // into ".".
  EXPECT_EQ(getSourcePathSet("a.vorn,"), (std::vector<std::string>{"a.vorn", ""}));
  EXPECT_EQ(getSourcePathSet(""), (std::vector<std::string>{""}));
}

TEST(Paths, CommonBaseAndTargets) {
  // The cases cover sources in sibling directories, in one directory, the same source twice,
  // sources that share just the root, a lone source, and dots inside a directory name.
  struct Case {
    std::vector<std::string> sources;
    std::string base;
    std::vector<std::string> targets;
  } cases[] = {
      {{"/p/a/x.vorn", "/p/b/y.vorn"}, "/p", {"build/a/x.s", "build/b/y.s"}},
      {{"/p/x.vorn", "/p/y.vorn"}, "/p", {"build/x.s", "build/y.s"}},
      {{"/p/x.vorn", "/p/x.vorn"}, "/p", {"build/x.s", "build/x.s"}},
      {{"/a/x.vorn", "/b/y.vorn"}, "/", {"build/a/x.s", "build/b/y.s"}},
      {{"/src/main.vorn"}, "/src", {"build/main.s"}},
      {{"/p/x.vorn", "/p/v1..2/y.vorn"}, "/p", {"build/x.s", "build/v1__parent__2/y.s"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findCommonBasePath(c.sources), c.base) << c.sources.front();
    // The sources are already absolute, so the same list serves as both the given and the absolute
    // one.
    auto targets = getTargetPathSet(c.sources, c.sources, "build", "/abs/build");
    EXPECT_EQ(targets.paths, c.targets) << c.sources.front();
    ASSERT_EQ(targets.absolutePaths.size(), c.targets.size());
    // The expected targets begin with "build/", so prefixing "/abs/" gives the absolute form below
    // "/abs/build".
    EXPECT_EQ(targets.absolutePaths.front(), "/abs/" + c.targets.front());
  }
  // One source against no absolute sources is a mismatch and yields no targets.
  EXPECT_TRUE(getTargetPathSet({"a"}, {}, "build", "/b").paths.empty());
  EXPECT_EQ(findCommonBasePath({}), "");
}

TEST(Paths, BuildDirectoryResolution) {
  ScratchDirectory scratch;
  // The first round creates "build" and the later ones find it there, so the loop covers both a
  // new and an existing directory.
  for (const char* given : {"", ".", "/"}) {
    auto build = ensureBuildPath(given);
    ASSERT_FALSE(build.err) << given;
    EXPECT_EQ(build.directory, "build");
    EXPECT_EQ(build.absoluteDirectory, scratch.Path() + "/build");
  }
  auto nested = ensureBuildPath("./out//x/");
  ASSERT_FALSE(nested.err);
  EXPECT_EQ(nested.directory, "out/x");
  EXPECT_TRUE(testing::Exists("out/x"));
  // The probe file must be gone once the directory has been accepted.
  EXPECT_FALSE(testing::Exists("out/x/out.ensure"));

  WriteFile("file", "x");
  auto onFile = ensureBuildPath("file");
  ASSERT_TRUE(onFile.err);
  EXPECT_EQ(onFile.err->Text(), "build path is not a directory");
  // Here stat on the whole path fails, so the check for a non-directory does not apply. The error
  // comes from MakeDirectories, which climbs to "file" and finds that it is not a directory.
  auto below = ensureBuildPath("file/sub");
  ASSERT_TRUE(below.err);

  if (::geteuid() != 0) {  // the superuser writes anywhere
    ::mkdir("locked", 0555);
    // The directory exists, so creating it succeeds; opening the probe inside it is what fails.
    EXPECT_TRUE(ensureBuildPath("locked").err);
  }
}

TEST(Paths, SourceChecksAndContracts) {
  ScratchDirectory scratch;
  WriteFile("a/x.vorn", "");
  WriteFile("a/y.vorn", "");
  WriteFile("b/z.vorn", "");
  // The first source is good, which shows that a later failure also discards the paths already
  // collected.
  auto missing = ensureSourcePathSet({"a/x.vorn", "nope.vorn"});
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err->Text(), "stat nope.vorn: no such file or directory");
  EXPECT_TRUE(missing.paths.empty());

  auto none = ensureSourcePathSet({"./a//x.vorn"});
  ASSERT_FALSE(none.err);
  EXPECT_EQ(none.paths, (std::vector<std::string>{"a/x.vorn"}));
  EXPECT_EQ(none.absolutePaths, (std::vector<std::string>{scratch.Path() + "/a/x.vorn"}));
  EXPECT_EQ(none.contractPath, "");

  WriteFile("a/vorn.external", "{}");
  // Two sources share the contract in "a" through different spellings and "b" has none yet, so
  // exactly one contract is counted.
  auto one = ensureSourcePathSet({"a/x.vorn", "./a/y.vorn", "b/z.vorn"});
  ASSERT_FALSE(one.err);
  EXPECT_EQ(one.contractPath, "a/vorn.external");

  // A second contract in another directory is refused even though the contents are the same,
  // because contracts are compared by path.
  WriteFile("b/vorn.external", "{}");
  auto two = ensureSourcePathSet({"a/x.vorn", "b/z.vorn"});
  ASSERT_TRUE(two.err);
  EXPECT_EQ(two.err->Text(), "only one external-file is supported across all source files");

  // The empty piece after the comma is cleaned to ".", a directory, and directories pass this
  // check.
  auto trailing = ensureSourcePathSet(getSourcePathSet("a/x.vorn,"));
  ASSERT_FALSE(trailing.err);
  EXPECT_EQ(trailing.paths.back(), ".");

  auto inDirectory = resolveExternalContractPath("a");
  ASSERT_TRUE(inDirectory.Ok());
  EXPECT_EQ(inDirectory.Value(), "a/vorn.external");
  // Writing another file gives a directory "c" that exists but holds no contract, so the error
  // names the file looked for inside it.
  WriteFile("c/other", "");
  auto withoutFile = resolveExternalContractPath("c");
  ASSERT_FALSE(withoutFile.Ok());
  EXPECT_EQ(withoutFile.Err()->Text(), "stat c/vorn.external: no such file or directory");
}

TEST(Paths, SpecialFilesAreRefusedBeforeAnythingIsRead) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "");
  ASSERT_EQ(::mkfifo("pipe.vorn", 0644), 0);
  // The links check that the target's type decides: stat follows them, while the message still
  // uses the link's own name.
  ASSERT_EQ(::symlink("/dev/null", "null.vorn"), 0);
  ASSERT_EQ(::symlink("pipe.vorn", "to-pipe.vorn"), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The relative name fits the small fixed-size sun_path field, which a long scratch directory
  // path might not.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "socket.vorn");
  // Binding is what creates the socket file that the table refers to.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* given;
    const char* message;
  } cases[] = {
      {"/dev/zero", "/dev/zero is a character device, not a source file"},
      {"./pipe.vorn", "./pipe.vorn is a FIFO, not a source file"},
      {"null.vorn", "null.vorn is a character device, not a source file"},
      {"to-pipe.vorn", "to-pipe.vorn is a FIFO, not a source file"},
      {"socket.vorn", "socket.vorn is a socket, not a source file"},
  };
  for (const auto& c : cases) {
    // A FIFO without a writer would block an ordinary open: the check must not.
    auto check = ensureSourcePathSet({"x.vorn", c.given});
    ASSERT_TRUE(check.err) << c.given;
    // The expected texts repeat the given spelling, "./pipe.vorn" included, not the cleaned path.
    EXPECT_EQ(check.err->Text(), c.message);
    EXPECT_TRUE(check.paths.empty());
  }
  ::close(listener);
  // A directory passes the check; the reader names it.
  EXPECT_FALSE(ensureSourcePathSet({"x.vorn", "."}).err);

  // A contract beside the sources or named on the command line is held to the same rule.
  WriteFile("c/y.vorn", "");
  // Opening this FIFO for reading succeeds at once because of O_NONBLOCK, so the refusal comes
  // from the fstat that follows.
  ASSERT_EQ(::mkfifo("c/vorn.external", 0644), 0);
  auto beside = ensureSourcePathSet({"c/y.vorn"});
  ASSERT_TRUE(beside.err);
  EXPECT_EQ(beside.err->Text(), "c/vorn.external is a FIFO, not a contract file");
  // A directory holding the FIFO, the FIFO itself and a link to a device cover both branches of
  // the resolver.
  for (const char* given : {"c", "c/vorn.external", "null.vorn"}) {
    auto named = resolveExternalContractPath(given);
    ASSERT_FALSE(named.Ok()) << given;
    // Just the end of the message is compared, since the kind of file named before it differs
    // between the cases.
    EXPECT_NE(named.Err()->Text().find(", not a contract file"), std::string::npos) << named.Err()->Text();
  }
}

TEST(Paths, TargetDirectoriesAreCreated) {
  ScratchDirectory scratch;
  WriteFile("src/a/x.vorn", "");
  WriteFile("src/b/y.vorn", "");
  auto sources = ensureSourcePathSet({"src/a/x.vorn", "src/b/y.vorn"});
  auto build = ensureBuildPath("out");
  // The calls run in the order they depend on each other: the target step needs the absolute
  // sources and the absolute build directory.
  auto targets = ensureTargetPathSet(sources.paths, sources.absolutePaths, build.directory, build.absoluteDirectory);
  ASSERT_FALSE(targets.err);
  // The common base is "src", so that element is missing from the targets while "a" and "b" are
  // mirrored.
  EXPECT_EQ(targets.paths, (std::vector<std::string>{"out/a/x.s", "out/b/y.s"}));
  // The directories are made through the absolute paths and are visible here under the relative
  // ones.
  EXPECT_TRUE(testing::Exists("out/a"));
  EXPECT_TRUE(testing::Exists("out/b"));
}

}  // namespace
}  // namespace vorn::compiler
