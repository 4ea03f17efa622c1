// Format strings of imported printf-like (write) and scanf-like (read) functions: the specifiers
// of a literal format are found and checked against the payload's types under the target's
// string encoding, and stringpart payloads get a computed precision bound ("%.*s"). A call the
// C library would read or write wrongly is refused: argument indexes, stray percent signs,
// widened character cells in read mode, and 'l' on 32-bit integers (long is 64 bits here).
#include "vorn/analyzer/format_strings.h"

#include <cctype>

#include "ostel/support/format.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ostel::platform::StringEncoding;
using ts::DataTypeKind;
using ts::PrimitiveDataType;

namespace {

// Compares against ASCII only, so the answer does not depend on the locale, and a negative char is
// simply no digit.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 'n' has no case here although IsConversion accepts it, so "%n" is matched as one whole specifier
// and then classed Malformed, which gets it refused in both modes.
formatSpecifierType KindOf(char conversion) {
  switch (conversion) {
    case 'd':
    case 'i':
      return formatSpecifierType::SignedDecimal;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      return formatSpecifierType::Unsigned;
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      return formatSpecifierType::Floating;
    case 'c':
      return formatSpecifierType::Character;
    case 's':
      return formatSpecifierType::String;
    case '%':
      return formatSpecifierType::Percent;
    default:
      return formatSpecifierType::Malformed;
  }
}

bool IsConversion(char c) { return std::string_view("diuoxXfFeEgGaAcsn%").find(c) != std::string_view::npos; }

// The end of a specifier starting at the percent sign at `start`, with whether it carries an
// argument index; npos when none matches there. The modifier alternatives are tried in their
// written order, the first that lets a conversion follow winning.
std::pair<std::size_t, bool> MatchSpecifier(std::string_view text, std::size_t start) {
  // Traced on "%-8.3lf": no index, '-' is skipped as a flag, 8 is the width, ".3" the precision,
  // "l" the modifier, and 'f' ends the match.
  std::size_t i = start + 1;
  bool indexed = false;
  {
    // Digits after the percent sign may be an index or a width, and only a following '$' decides.
    // The scan therefore runs on a copy: "%2$d" moves past the '$' and counts as indexed, while
    // "%12d" leaves i at the 1 so that the flag and width steps below read it.
    std::size_t j = i;
    while (j < text.size() && IsDigit(text[j])) ++j;
    if (j > i && j < text.size() && text[j] == '$') {
      i = j + 1;
      indexed = true;
    }
  }
  while (i < text.size() && std::string_view("-+0 #").find(text[i]) != std::string_view::npos) ++i;
  if (i < text.size() && text[i] == '*') {
    ++i;
  } else {
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  // A dot counts only with a star or a digit after it. In "%.f" the dot is left unread, no
  // modifier or conversion fits at it, and the whole match fails.
  if (i + 1 < text.size() && text[i] == '.' && (text[i + 1] == '*' || IsDigit(text[i + 1]))) {
    ++i;
    if (text[i] == '*') {
      ++i;
    } else {
      while (i < text.size() && IsDigit(text[i])) ++i;
    }
  }
  // "l" stands before "ll" without harm: in "%lld" the character after the first 'l' is no
  // conversion, so the loop goes on to "ll". The empty modifier comes last and covers plain forms
  // such as "%d".
  for (std::string_view modifier : {"hh", "h", "l", "ll", "j", "z", "t", "L", ""}) {
    const std::size_t end = i + modifier.size();
    // The bound on end is tested first. It keeps both substr and text[end] inside the text when
    // the format stops in the middle of a specifier, as in "%5".
    if (end < text.size() && text.substr(i, modifier.size()) == modifier && IsConversion(text[end])) {
      return {end + 1, indexed};
    }
  }
  return {std::string_view::npos, false};
}

// Whether the raw text of a character conversion spells a field width other than 1.
bool WidensCharacterCell(std::string_view raw) {
  // Starts behind the percent sign. A leading zero is skipped as a flag, so "%01c" compares as "1"
  // and does not widen, while "%5c" does.
  std::size_t i = 1;
  while (i < raw.size() && std::string_view("-+0 #").find(raw[i]) != std::string_view::npos) ++i;
  std::size_t j = i;
  while (j < raw.size() && IsDigit(raw[j])) ++j;
  // With no digits there is no width, and a character conversion then takes exactly one character.
  if (j == i) return false;
  return raw.substr(i, j - i) != "1";
}

// Gives nullptr for a null type as well as for a non-primitive one, so callers need a single test
// before asking for the primitive type.
const ts::PrimitiveTypeDescriptor* PrimitiveOf(const TypeDescriptor* type) {
  return type != nullptr && type->Kind() == DataTypeKind::Primitive ? ts::AsInterface<ts::PrimitiveTypeDescriptor>(type)
                                                                    : nullptr;
}

bool IsUnicode(const TypeDescriptor* type) {
  const auto* primitive = PrimitiveOf(type);
  return primitive != nullptr && primitive->PrimitiveType() == PrimitiveDataType::Unicode;
}

bool IsStringPart(const TypeDescriptor* type) { return type != nullptr && type->Kind() == DataTypeKind::StringPart; }

template <class... A>
std::string Detail(std::string_view format, A&&... args) {
  return ostel::support::Format(format, std::forward<A>(args)...);
}

}  // namespace

// Walks the format once from left to right and returns the specifiers in text order with their
// [start, end) offsets, which validateFormatString later uses for replacing. "%d%% %s" yields two
// entries, at positions 1 and 2.
std::vector<formatSpecifier> extractFormatSpecifiers(std::string_view format) {
  std::vector<formatSpecifier> specifiers;
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    // A space is a valid flag, so prose can form a specifier: in "50% off" the part "% o" matches
    // as an unsigned conversion and asks for an argument.
    auto [end, indexed] = MatchSpecifier(format, i);
    if (end == std::string_view::npos) {
      // A percent sign that starts no specifier: the sign and the character after it.
      const std::size_t stop = std::min(format.size(), i + 2);
      // The minimum above keeps a percent sign at the very end in range: "100%" gives the
      // one-character raw text "%". The entry still takes a position, so it adds to the expected
      // argument count.
      specifiers.push_back({0, std::string(format.substr(i, stop - i)), formatSpecifierType::Malformed, i, stop});
      i = stop;
      continue;
    }
    std::string raw(format.substr(i, end - i));
    // Only the exact "%%" prints a percent sign without an argument. A form such as "%5%" stays in
    // the list as Percent, takes a position, and fits no type in checkDatatypeCompatibility.
    if (raw != "%%") {
      // Every specifier takes the next argument, so an index would read the wrong one.
      const formatSpecifierType kind = indexed ? formatSpecifierType::Malformed : KindOf(raw.back());
      specifiers.push_back({0, std::move(raw), kind, i, end});
    }
    i = end;
  }
  // Positions are 1-based and match the payload order, the first argument after the format being
  // 1.
  for (std::size_t k = 0; k < specifiers.size(); ++k) specifiers[k].position = static_cast<std::int64_t>(k + 1);
  return specifiers;
}

// Reads backwards from the conversion character, which is last in raw. The two-character modifiers
// are tried first, since otherwise "%lld" would report "l" instead of "ll".
std::string extractLengthModifier(std::string_view raw) {
  if (raw.size() >= 3) {
    std::string_view two = raw.substr(raw.size() - 3, 2);
    if (two == "hh" || two == "ll") return std::string(two);
  }
  if (raw.size() >= 2) {
    const char one = raw[raw.size() - 2];
    if (std::string_view("hljztL").find(one) != std::string_view::npos) return std::string(1, one);
  }
  return "";
}

// Expects the type that is really read or stored: validateFormatString has already followed the
// pointer in read mode and replaced subranges and enums by their storage type. The modifiers "l",
// "j", "z", "t" and "L" fit no integer type here.
bool checkDatatypeCompatibility(const formatSpecifier& specifier, const TypeDescriptor* type, formatStringMode mode) {
  const std::string modifier = extractLengthModifier(specifier.raw);
  const bool write = mode == formatStringMode::Write;
  const auto* primitive = PrimitiveOf(type);
  switch (specifier.kind) {
    case formatSpecifierType::SignedDecimal:
    case formatSpecifierType::Unsigned: {
      if (primitive == nullptr) return false;
      const bool signedConversion = specifier.kind == formatSpecifierType::SignedDecimal;
      switch (primitive->PrimitiveType()) {
        case PrimitiveDataType::Int64:
          return signedConversion && modifier == "ll";
        case PrimitiveDataType::Int32:
          return signedConversion && modifier.empty();
        case PrimitiveDataType::Int16:
          // In write mode C promotes a narrow integer to int when passing it, so plain "%d" prints
          // it correctly. In read mode "%d" would store a full int through a pointer to a 16-bit
          // cell and overwrite its neighbours, so "h" is required.
          return signedConversion && (modifier == "h" || (modifier.empty() && write));
        case PrimitiveDataType::Int8:
          return signedConversion && (modifier == "hh" || (modifier.empty() && write));
        case PrimitiveDataType::Uint64:
          return !signedConversion && modifier == "ll";
        case PrimitiveDataType::Uint32:
          return !signedConversion && modifier.empty();
        case PrimitiveDataType::Uint16:
          // An int holds every 16-bit unsigned value, so writing with plain "%d" is exact. "%hd"
          // is refused because it would turn 65535 into -1.
          return signedConversion ? modifier.empty() && write : modifier == "h" || (modifier.empty() && write);
        case PrimitiveDataType::Uint8:
          return signedConversion ? modifier.empty() && write : modifier == "hh" || (modifier.empty() && write);
        case PrimitiveDataType::Bool:
          return !signedConversion && modifier == "hh" && write;
        default:
          return false;
      }
    }
    case formatSpecifierType::Floating:
      if (primitive == nullptr) return false;
      // Reading needs "%lf" to store a double, since "%f" stores a float. The same spelling is
      // demanded for writing, so one rule serves both modes.
      if (primitive->PrimitiveType() == PrimitiveDataType::Float64) return modifier == "l";
      if (primitive->PrimitiveType() == PrimitiveDataType::Float32) return modifier.empty();
      return false;
    case formatSpecifierType::Character:
      return IsUnicode(type);
    case formatSpecifierType::String:
      // A missing or extra 'l' is not judged here but in checkEncodingCompatibility. Stringparts
      // get their own check in validateFormatString, which skips this function for them.
      return type != nullptr && type->IsBuiltInString() && !IsStringPart(type);
    default:
      return false;
  }
}

// The second value says whether the modifier suits the encoding; the first says that a character
// conversion was judged, which selects the error message. Characters need 'l' under either
// encoding, strings only under UTF-32.
std::pair<bool, bool> checkEncodingCompatibility(const formatSpecifier& specifier, const TypeDescriptor* type,
                                                 StringEncoding encoding) {
  const std::string modifier = extractLengthModifier(specifier.raw);
  if (specifier.kind == formatSpecifierType::Character && IsUnicode(type)) return {true, modifier == "l"};
  if (specifier.kind == formatSpecifierType::String && type != nullptr && type->IsBuiltInString()) {
    return {false, encoding == StringEncoding::Utf32 ? modifier == "l" : modifier.empty()};
  }
  // A conversion that does not fit the type at all counts as holding, so a "%d" given a string is
  // reported once, by checkDatatypeCompatibility.
  return {false, true};
}

// Works in two passes: the first judges the specifiers' form, the second compares them with the
// types, and only if both find nothing is the format valid. An invalid result without details
// means that just the counts differ.
formatStringValidation validateFormatString(std::string_view format, const std::vector<const TypeDescriptor*>& types,
                                            formatStringMode mode, StringEncoding encoding) {
  formatStringValidation result;
  const auto specifiers = extractFormatSpecifiers(format);
  result.expectedCount = static_cast<std::int64_t>(specifiers.size());
  result.actualCount = static_cast<std::int64_t>(types.size());
  auto record = [&](std::int64_t position, std::string text) {
    result.errorPositions.push_back(position);
    result.errorDetails.push_back(std::move(text));
  };
  auto typeAt = [&](std::int64_t position) -> const TypeDescriptor* {
    // The first pass runs before the counts are compared, so a specifier may have no argument; it
    // then gets nullptr instead of an access past the vector.
    return position >= 1 && position <= result.actualCount ? types[static_cast<std::size_t>(position - 1)] : nullptr;
  };
  const bool read = mode == formatStringMode::Read;
  for (const formatSpecifier& specifier : specifiers) {
    const std::int64_t p = specifier.position;
    if (specifier.kind == formatSpecifierType::Malformed) {
      record(p, Detail("malformed format specifier at position %d: '%s'", p, specifier.raw));
    }
    // A star on a stringpart is let through here only to be refused in the second pass, where the
    // message about the plain verb fits better.
    if (specifier.raw.find('*') != std::string::npos && !IsStringPart(typeAt(p))) {
      record(p, Detail("the star form '%s' at position %d takes its bound from an argument this call does not count, "
                       "so the value slot would read past the arguments given — spell the width or precision as a "
                       "literal, or print the whole value",
                       specifier.raw, p));
    }
    if (read && (specifier.kind == formatSpecifierType::String || specifier.kind == formatSpecifierType::Malformed)) {
      record(p, Detail("format specifier '%s' at position %d is not supported in read mode", specifier.raw, p));
    }
    // C's "%5c" stores five characters through the pointer, while the argument offers one cell.
    if (read && specifier.kind == formatSpecifierType::Character && WidensCharacterCell(specifier.raw)) {
      record(p, Detail("format specifier '%s' at position %d reads more than one character into one character cell: "
                       "in read mode a character conversion takes no field width",
                       specifier.raw, p));
    }
  }
  if (!result.errorDetails.empty()) return result;
  // No detail is recorded for this case; the caller reports it from the two counts. Past this
  // point each specifier has exactly one entry in types.
  if (result.expectedCount != result.actualCount) return result;
  const char* plainVerb = encoding == StringEncoding::Utf32 ? "%ls" : "%s";
  for (const formatSpecifier& specifier : specifiers) {
    const std::int64_t k = specifier.position;
    const TypeDescriptor* type = typeAt(k);
    // An unknown or generic type gives nothing to compare with, so its specifier passes unchecked.
    if (IsUnknown(type) || type->IsGeneric()) continue;
    if (read) {
      const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(type);
      if (pointer == nullptr || !type->IsPointer()) {
        record(k, Detail("format specifier '%s' at position %d requires a pointer type, got: %s", specifier.raw, k,
                         type->String()));
        continue;
      }
      // Scanf-like functions receive addresses, so the specifier has to fit what the pointer
      // refers to, not the pointer itself.
      type = pointer->ValueType();
      if (IsUnknown(type)) continue;
    }
    // The specifier must match the storage size: an enum stored as Uint8, for example, takes
    // "%hhu". If no storage type is found, the type is checked as it stands.
    if (type->IsSubrange() || type->IsEnum()) {
      if (auto [storage, found] = ts::OrdinalStorageType(type); found) type = storage;
    }
    auto [character, encodingHolds] = checkEncodingCompatibility(specifier, type, encoding);
    if (!encodingHolds) {
      if (character) {
        record(k, Detail("character format specifier at position %d must use '%%lc' for Unicode code points "
                         "(found '%%c')",
                         k));
      } else if (encoding == StringEncoding::Utf32) {
        record(k, Detail("string format specifier at position %d must use '%%ls' for UTF-32 encoding (found '%%s')", k));
      } else {
        record(k, Detail("string format specifier at position %d must use '%%s' for UTF-8 encoding (found '%%ls')", k));
      }
    }
    if (specifier.kind == formatSpecifierType::String && IsStringPart(type)) {
      // The rewrite below replaces the whole specifier, so a width as in "%10s" would silently be
      // lost. Hence only the exact plain verb is accepted.
      if (specifier.raw != plainVerb) {
        record(k, Detail("a stringpart at position %d travels only through the plain '%s' verb, whose precision "
                         "bound the compiler computes — spell no flags, width, or precision, or materialize an owned "
                         "string with ToString",
                         k, plainVerb));
      }
      continue;
    }
    if (!checkDatatypeCompatibility(specifier, type, mode)) {
      record(k, Detail("format specifier '%s' at position %d incompatible with type: %s", specifier.raw, k,
                       type->String()));
    }
  }
  if (!result.errorDetails.empty()) return result;
  result.valid = true;
  std::string rewritten(format);
  bool changed = false;
  // Goes from last to first because each replacement adds two characters. In "%s=%s" the second
  // specifier starts at 3; replacing the first one earlier would move it to 5 and make its stored
  // offset wrong.
  for (auto it = specifiers.rbegin(); it != specifiers.rend(); ++it) {
    if (it->kind != formatSpecifierType::String || !IsStringPart(typeAt(it->position))) continue;
    rewritten.replace(it->start, it->end - it->start, encoding == StringEncoding::Utf32 ? "%.*ls" : "%.*s");
    changed = true;
  }
  // Stays empty when no stringpart occurs, which tells the caller to keep the literal as written.
  if (changed) result.rewrittenFormat = std::move(rewritten);
  return result;
}

// Finds the format argument through the registry, insists on a string literal, collects the types
// of the arguments behind it, and turns the result of validateFormatString into errors or a
// rewritten literal.
void staticAnalysis::functionCallFormatStringAnalysis(ast::IdentifierUse* use, ast::SignatureDeclaration* signature) {
  auto [modeName, index, hasMode] = globalRegistry->IsFormatStringFunction(signature->Provenance(), signature->OriginalName());
  if (!hasMode) return;
  const std::string& name = use->IdentifierName();
  const auto& arguments = use->Arguments();
  if (index < 0 || index >= static_cast<std::int64_t>(arguments.size()) || arguments[index] == nullptr) {
    // There is no format argument to point at, so the error stands at the call's identifier.
    appendError(kFormatStringNotLiteral, use->Index(), {name, "<nil>"});
    return;
  }
  ast::Expression* formatArgument = arguments[static_cast<std::size_t>(index)];
  if (formatArgument->Kind() != ast::NodeKind::LiteralUse) {
    appendError(kFormatStringNotLiteral, formatArgument->Index(), {name, formatArgument->DataType()});
    return;
  }
  auto* literal = static_cast<ast::LiteralUse*>(formatArgument);
  const TypeDescriptor* string = globalRegistry->TypeRegistry()->BuiltInDataType("string");
  // The pointer form of any_cast yields nullptr instead of throwing when the literal holds
  // something other than a string.
  const std::string* text = std::any_cast<std::string>(&literal->Value());
  if (text == nullptr || literal->DataType() == nullptr || literal->DataType()->Kind() != DataTypeKind::String) {
    appendError(kFormatStringNotLiteral, literal->Index(), {name, literal->DataType()});
    return;
  }
  std::vector<const TypeDescriptor*> payload;
  for (std::size_t i = static_cast<std::size_t>(index) + 1; i < arguments.size(); ++i) {
    ast::Expression* argument = arguments[i];
    if (argument == nullptr) {
      // The empty slot keeps the payload aligned with the arguments, so that later positions still
      // name the right one.
      payload.push_back(nullptr);
      continue;
    }
    if (refuseUnresolvedSetConstructor(argument, std::string("a format payload"))) return;
    adoptRegexLiteral(argument, argument->DataType(), string);
    // The type is read only after adoptRegexLiteral has run, so validation sees whatever type that
    // call leaves on the argument.
    payload.push_back(argument->DataType());
  }
  formatStringMode mode = formatStringMode::None;
  if (modeName == "write") {
    mode = formatStringMode::Write;
  } else if (modeName == "read") {
    mode = formatStringMode::Read;
  } else {
    RaiseInternalError(kUnexpectedFormatStringMode, nullptr, modeName);
  }
  const std::string format = *text;
  const formatStringValidation validation =
      validateFormatString(format, payload, mode, globalRegistry->TargetPlatform().StringEncoding);
  if (validation.valid) {
    // The literal itself now carries the precision form. Running this analysis again on the same
    // literal would meet "%.*s" and refuse it as not being the plain verb.
    if (!validation.rewrittenFormat.empty()) literal->SetValue(validation.rewrittenFormat, string);
    return;
  }
  // Both kinds of error can appear together: "%y" without arguments expects one argument, has
  // none, and is malformed too.
  if (validation.expectedCount != validation.actualCount) {
    appendError(kFormatStringCountMismatch, literal->Index(), {validation.expectedCount, validation.actualCount});
  }
  for (std::size_t i = 0; i < validation.errorDetails.size(); ++i) {
    // Positions start at 1 and the payload begins right behind the format, so the sum is the
    // argument's place in the call: with the format at 0, position 2 is arguments[2].
    const std::size_t at = static_cast<std::size_t>(index + validation.errorPositions[i]);
    // A detail of a specifier without an argument stands at the format itself.
    const std::int64_t token =
        at < arguments.size() && arguments[at] != nullptr ? arguments[at]->Index() : literal->Index();
    appendError(kFormatStringInvalid, token, {validation.errorDetails[i]});
  }
}

}  // namespace vorn::analyzer
