// The `vorn` command line: the option table, the run-mode split, option parsing and checks, the
// help text, and the choice between the language server, run mode and compilation.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/compiler/services.h"

namespace vorn {

enum class ValueKind { Boolean, Text, Integer };

struct OptionSpec {
  std::string_view group;
  std::string_view shortName;
  std::string_view longName;
  ValueKind kind;
  std::string_view help;
};

// The 32 options in help order.
std::span<const OptionSpec> Options();

// The option values of one command line; every option has a short and a long name that share
// one value, and the last occurrence wins.
class FlagSet {
 public:
  FlagSet();

  // Parses the arguments; parsing ends at the first non-option, a lone "-", or after "--".
  // Returns the parser's message on failure.
  std::optional<std::string> Parse(const std::vector<std::string>& arguments);

  // The option of a name (short or long), or none.
  const OptionSpec* Lookup(std::string_view name) const;
  bool Bool(std::string_view name) const;
  const std::string& Text(std::string_view name) const;
  std::int64_t Integer(std::string_view name) const;
  void SetText(std::string_view name, std::string value);
  // The printed form of an option's value.
  std::string Printed(std::string_view name) const;
  // The names used on the command line, in ascending order.
  std::vector<std::string> Actual() const;

 private:
  struct Value {
    bool boolean = false;
    std::string text;
    std::int64_t integer = 0;
  };
  std::optional<std::string> parseOne(const std::vector<std::string>& arguments, std::size_t& i, bool& done);
  std::size_t indexOf(std::string_view name) const;

  std::vector<Value> values_;
  std::map<std::string, std::size_t, std::less<>> names_;
  std::map<std::string, std::size_t, std::less<>> actual_;
};

// Reads an integer as the option parser does: an optional sign, then decimal, "0x", "0o", "0" or
// "0b" digits with underscores between them. The error is "parse error" or "value out of range".
std::pair<std::int64_t, std::string> ParseIntegerOption(std::string_view text);

struct RunSplit {
  std::vector<std::string> compilerArguments;
  std::optional<std::string> bareScript;
  std::vector<std::string> programArguments;
};
RunSplit splitRunArguments(const std::vector<std::string>& arguments, const FlagSet& flags);
bool flagTakesNextToken(std::string_view token, const FlagSet& flags);
bool isBareRunScript(const std::string& argument);

// The grouped help text.
void PrintHelp(std::ostream& writer);

// The whole command; the arguments exclude the program's name. Returns the exit code.
int Main(const std::vector<std::string>& arguments, std::istream& input, std::ostream& output, std::ostream& errors,
         compiler::Subsystems& subsystems);

}  // namespace vorn
