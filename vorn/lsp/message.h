// Reading the protocol's JSON. A message's members stay the text they were sent as until the
// handler that knows their shape decodes them, so an id is echoed byte for byte (a number is
// never read through a double) and no payload is built into a tree: nlohmann checks the grammar
// (keeping one bit per nesting level), and the readers below find members and elements in the
// checked text. Keys are matched without regard to letter case, the last match winning; an absent
// or null member reads as empty or zero; a member of the wrong type, or an integer with a
// fraction, an exponent or a value out of range, fails with the member's path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/support/error.h"

namespace vorn::lsp {

using ostel::support::Error;
using ostel::support::Result;

// Whether the text is exactly one JSON value; the decoder's message when it is not.
Error CheckJson(std::string_view text);

// The members of one JSON object of checked text, read by name.
class jsonObject {
 public:
  struct member {
    std::string key;
    std::string_view value;
  };

  // The object the text holds; an absent or null text reads as an empty object. The path names
  // the object in messages ("params.textDocument"); empty for the message itself.
  static Result<jsonObject> Of(std::string_view text, std::string path);

  // The member's text as sent; empty when absent.
  std::string_view Raw(std::string_view name) const;
  bool Has(std::string_view name) const { return !Raw(name).empty(); }

  Result<std::string> Text(std::string_view name) const;
  // An integer within [low, high].
  Result<std::int64_t> Integer(std::string_view name, std::int64_t low, std::int64_t high) const;
  Result<jsonObject> Object(std::string_view name) const;
  // The elements of an array member, as text; empty when absent or null.
  Result<std::vector<std::string_view>> Elements(std::string_view name) const;

  // The path of a member, for messages.
  std::string PathOf(std::string_view name) const;

 private:
  std::vector<member> members_;
  std::string path_;
};

// What kind of JSON value the text holds ("an object", "a string", ...), for messages.
std::string DescribeJson(std::string_view text);

}  // namespace vorn::lsp
