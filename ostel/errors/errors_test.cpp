/*
 * Checks the exact text and JSON of diagnostics, and how the error handler collects, counts,
 * limits and prints them. The first tests build diagnostics directly from a small table; the later
 * ones feed them to an ErrorHandler through AppendError and read them back through Count, Report,
 * Print and Export. Each handler test makes its own handler, and within a test the order of
 * appends matters, since later expectations build on what is already in the report.
 */
#include "ostel/errors/errors.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ostel/errors/handler.h"

namespace ostel::errors {
namespace {

// Code 1 takes one argument, code 2 has blanks to trim, and code 3 has a percent sign that is no
// placeholder.
const FailureMap kTestFailures = {
    {1, "plain %v"},
    {2, "  padded %v  "},
    {3, "100% sure"},
};

TEST(Names, SeverityAndComponentPrintTheirBits) {
  EXPECT_EQ(String(static_cast<Severity>(4)), "error");
  EXPECT_EQ(String(static_cast<Component>(0x40000)), "x86_64");
  EXPECT_EQ(String(static_cast<Component>(0)), "");
  EXPECT_EQ(String(static_cast<Component>(0x300)), "parser|ast");
  // The names come out from the lowest bit up, whichever way round the operands are written.
  EXPECT_EQ(String(Severity::Error | Severity::Remark), "remark|error");
}

TEST(Diagnostics, TextsOfEachKind) {
  auto general = NewGeneralError(Component::Errors, Failures(), Severity::Error, 103, nullptr);
  EXPECT_EQ(general->Text(), "errors error 103: failed to export the error report");
  // The indent brings the newline at the end as well as the eight blanks; without it the text
  // above has neither.
  general->SetIndent(8);
  EXPECT_EQ(general->Text(), "        errors error 103: failed to export the error report\n");

  auto lc = NewLineColumnError(Component::Scanner, kTestFailures, Severity::Warning, 1, 7, 3, "x");
  EXPECT_EQ(lc->Text(), "     7: scanner warning 1 [7,3]: plain x\n");

  // The caret stands under the finding within the shown (left-trimmed) line.
  auto source = NewSourceError(Component::Analyzer, kTestFailures, Severity::Error, 1, 4, 5, "    abc", "y");
  EXPECT_EQ(source->Text(), "     4: abc\n        ^ analyzer error 1 [4,5]: plain y\n");
  // A column inside the removed blanks puts the caret at the prefix's width.
  auto early = NewSourceError(Component::Analyzer, kTestFailures, Severity::Error, 1, 4, 1, "          abc", "y");
  EXPECT_EQ(early->Text(), "     4: abc\n        ^ analyzer error 1 [4,1]: plain y\n");
}

TEST(Diagnostics, MessagesAreTrimmedAndKeepPercentWithoutArguments) {
  EXPECT_EQ(NewPlainError(kTestFailures, 2, "z")->Text(), "padded z");
  // With no arguments the template's list holds just its dummy first Arg, which subspan(1) drops.
  // MessageText sees an empty span and leaves the text unformatted.
  EXPECT_EQ(NewPlainError(kTestFailures, 3)->Text(), "100% sure");
}

TEST(Diagnostics, Predicates) {
  auto limit = NewGeneralError(Component::Errors, Failures(), Severity::Error, 105, nullptr, 200);
  // The errors:: is needed: a TEST body is a member of a class derived from testing::Test, whose
  // own static HasFailure would be found first.
  EXPECT_TRUE(errors::HasFailure(limit, {103, 105}));
  EXPECT_FALSE(errors::HasFailure(limit, {103}));
  EXPECT_FALSE(HasSeverity(support::NewError("plain"), Severity::Error));
  EXPECT_FALSE(HasSeverity(nullptr, Severity::Error));
  auto fatal = NewGeneralError(Component::Errors, Failures(), Severity::Fatal, 101, nullptr, "x");
  // 12 is 4 + 8, error or fatal; one shared bit is enough, so both the error and the fatal below
  // match.
  EXPECT_TRUE(HasSeverity(limit, static_cast<Severity>(12)));
  EXPECT_TRUE(HasSeverity(fatal, static_cast<Severity>(12)));
  EXPECT_TRUE(FromComponent(fatal, Component::Errors | Component::Parser));
  // Wrapping hides the attribution.
  EXPECT_FALSE(errors::HasFailure(support::WrapError("outer", fatal), {101}));
}

TEST(ErrorHandler, DropsDuplicatesAndBoundsTheReport) {
  ErrorHandler handler;
  auto first = NewLineColumnError(Component::Scanner, kTestFailures, Severity::Error, 1, 1, 1, "a");
  EXPECT_EQ(handler.AppendError(first), first);
  // A separate object with the same content: it is dropped from the report, yet AppendError still
  // returns the pointer it was given.
  auto again = NewLineColumnError(Component::Scanner, kTestFailures, Severity::Error, 1, 1, 1, "a");
  EXPECT_EQ(handler.AppendError(again), again);
  EXPECT_EQ(handler.Count(kAllSeverities, kAllComponents), 1);

  for (int i = 2; i <= 250; ++i) {
    handler.AppendError(NewLineColumnError(Component::Scanner, kTestFailures, Severity::Error, 1, i, 1, i));
  }
  // 250 distinct errors were appended, the first one and 2 to 250. The report keeps 200 of them
  // and adds the limit diagnostic as its last entry, which makes 201.
  EXPECT_EQ(handler.Count(static_cast<Severity>(12), kAllComponents), 201);
  auto last = std::dynamic_pointer_cast<GeneralError>(handler.Report().back());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Code(), 105);
  EXPECT_NE(last->Message().find("limit of 200 findings"), std::string::npos);

  std::ostringstream out;
  EXPECT_EQ(handler.Print(out, "prog.vorn"), nullptr);
  std::string text = out.str();
  // rfind from position 0 can match only at the start, so this checks the heading as a prefix.
  EXPECT_EQ(text.rfind("Error Report for source 'prog.vorn'\nErrors:\n", 0), 0u);
  EXPECT_NE(text.find("\n        errors error 105: the diagnostic limit of 200 findings"), std::string::npos);
}

// A report cut short among warnings must not fail a sound unit, and an error dropped after the cut
// must still fail it: the limit diagnostic takes the gravest severity it cut off.
TEST(ErrorHandler, LimitDiagnosticIsAsGraveAsWhatItCutOff) {
  ErrorHandler handler;
  for (int i = 1; i <= 250; ++i) {
    handler.AppendError(NewLineColumnError(Component::Scanner, kTestFailures, Severity::Warning, 1, i, 1, i));
  }
  EXPECT_FALSE(handler.HasErrors());
  // The count is for warnings alone, so the limit diagnostic is itself a warning here: 200 + 1.
  EXPECT_EQ(handler.Count(Severity::Warning, kAllComponents), 201);
  auto limit = std::dynamic_pointer_cast<GeneralError>(handler.Report().back());
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->Code(), 105);

  // The report is already full, so this error is not added and the total stays 201. Its severity
  // passes to the limit diagnostic, which becomes the one entry that counts as an error.
  handler.AppendError(NewLineColumnError(Component::Scanner, kTestFailures, Severity::Error, 1, 300, 1, "e"));
  EXPECT_TRUE(handler.HasErrors());
  EXPECT_FALSE(handler.HasFatals());
  EXPECT_EQ(handler.Count(kAllSeverities, kAllComponents), 201);
  EXPECT_EQ(handler.Count(kErrorOrFatal, kAllComponents), 1);
  // A later warning does not lower it again.
  handler.AppendError(NewLineColumnError(Component::Scanner, kTestFailures, Severity::Warning, 1, 301, 1, "w"));
  EXPECT_EQ(handler.Count(kErrorOrFatal, kAllComponents), 1);
  // Raises the limit diagnostic once more, from error to fatal, again without adding an entry.
  handler.AppendError(NewGeneralError(Component::Parser, kTestFailures, Severity::Fatal, 1, nullptr, "f"));
  EXPECT_TRUE(handler.HasFatals());
  EXPECT_EQ(handler.Count(kAllSeverities, kAllComponents), 201);

  std::ostringstream out;
  EXPECT_EQ(handler.Print(out, "prog.vorn"), nullptr);
  EXPECT_NE(out.str().find("\n        errors fatal 105: the diagnostic limit of 200 findings"), std::string::npos);
}

TEST(ErrorHandler, SectionsAndCounts) {
  ErrorHandler handler;
  handler.AppendError(NewGeneralError(Component::Parser, kTestFailures, Severity::Warning, 1, nullptr, "w"));
  EXPECT_FALSE(handler.HasErrors());
  handler.AppendError(NewGeneralError(Component::Parser, kTestFailures, Severity::Fatal, 1, nullptr, "f"));
  handler.AppendError(NewGeneralError(Component::Parser, kTestFailures, Severity::Remark, 1, nullptr, "r"));
  // No entry has severity Error at this point; the fatal one alone makes HasErrors true.
  EXPECT_TRUE(handler.HasErrors());
  EXPECT_TRUE(handler.HasFatals());
  EXPECT_TRUE(handler.HasRemarks());
  std::ostringstream out;
  EXPECT_EQ(handler.Print(out), nullptr);
  // Sections run from gravest to mildest, not in the order of appending (warning, fatal, remark),
  // and the fatal entry stands under Errors.
  EXPECT_EQ(out.str(),
            "Error Report for source ''\nErrors:\n        parser fatal 1: plain f\nWarnings:\n"
            "        parser warning 1: plain w\nRemarks:\n        parser remark 1: plain r\n");
}

TEST(ErrorHandler, ExportsJson) {
  ErrorHandler empty;
  std::ostringstream nothing;
  // An empty report writes nothing at all, not even an empty JSON document.
  EXPECT_EQ(empty.Export(0, nothing), nullptr);
  EXPECT_EQ(nothing.str(), "");
  EXPECT_THROW((void)empty.Export(7, nothing), Panic);
  // The throw itself is already demanded by the line above, so this block needs no FAIL; it
  // repeats the call to look at the diagnostic inside the Panic.
  try {
    (void)empty.Export(7, nothing);
  } catch (const Panic& p) {
    EXPECT_TRUE(errors::HasFailure(p.Diagnostic(), {102}));
    // The format number ends the message, and an unindented general error has no newline after it.
    EXPECT_EQ(p.Diagnostic()->Text().back(), '7');
  }

  ErrorHandler handler;
  handler.AppendError(NewLineColumnError(Component::Scanner, kTestFailures, Severity::Error, 1, 2, 3, "<a&b>"));
  std::ostringstream out;
  EXPECT_EQ(handler.Export(0, out), nullptr);
  // Fixes the key order, the common fields before line and column, and the escapes for "<", "&"
  // and ">". Component 128 is 0x80, the scanner, and severity 4 is an error.
  EXPECT_EQ(out.str(),
            "{\n  \"definitions\": [],\n  \"payload\": {\n    \"error_report\": [\n      {\n"
            "        \"error\": \"plain \\u003ca\\u0026b\\u003e\",\n        \"code\": 1,\n"
            "        \"component\": 128,\n        \"severity\": 4,\n        \"line\": 2,\n"
            "        \"column\": 3\n      }\n    ]\n  }\n}\n");
}

TEST(ErrorHandler, EntryWithoutAttributionIsAnInternalFailure) {
  ErrorHandler handler;
  // Appending a plain error is accepted; the Panic comes when HasErrors has to read its severity.
  handler.AppendError(support::NewError("plain"));
  try {
    (void)handler.HasErrors();
    // Without this the test would pass when nothing is thrown.
    FAIL();
  } catch (const Panic& p) {
    EXPECT_TRUE(errors::HasFailure(p.Diagnostic(), {101}));
  }
}

TEST(ErrorHandler, FailedWriteIsReported) {
  ErrorHandler handler;
  handler.AppendError(NewGeneralError(Component::Parser, kTestFailures, Severity::Error, 1, nullptr, "x"));
  std::ostringstream out;
  // With badbit set beforehand every write to the stream fails. Print and Export both hand back
  // code 103 as an error value and do not throw.
  out.setstate(std::ios::badbit);
  EXPECT_TRUE(errors::HasFailure(handler.Print(out), {103}));
  EXPECT_TRUE(errors::HasFailure(handler.Export(0, out), {103}));
}

}  // namespace
}  // namespace ostel::errors
