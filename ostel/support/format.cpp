/*
 * Expands Go-style format strings into text and errors, and holds the UTF-8, quoting and float
 * helpers this needs. Sprintf and Errorf each set up a Formatter, whose Run scans the format once,
 * gathers flags, width and precision into a fresh Spec per directive and passes the chosen
 * argument to One. One branches on the argument's kind and then on the verb. Misuse is reported
 * inside the output by a "%!" marker, not by an error. Width and text precision count code points,
 * so Pad and Text rely on DecodeRune.
 */
#include "ostel/support/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ostel::support {

// Decodes one UTF-8 sequence at text[i]; gives the code point (U+FFFD for a bad byte) and its
// length in bytes (1 for a bad byte).
std::pair<char32_t, std::size_t> DecodeRune(std::string_view text, std::size_t i) {
  auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  // The smallest code point that needs this many bytes. Without it the overlong pair C0 80 would
  // decode to 0 instead of being refused.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  // i + need is the index of the last continuation byte. A sequence cut off by the end gives one
  // bad byte, and the caller resumes at the byte after it.
  if (i + need >= text.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k <= need; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, need + 1};
}

// Splits cp into groups of six bits under a lead byte that tells the length: 0xE9 becomes C3 A9,
// since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29. The range is not checked here, so callers must
// replace a value above 0x10FFFF first.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// What one directive asks for. -1 means not given, which differs from 0: "%.0d" prints nothing for
// a zero, while a float without a precision may take its shortest form.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool zero = false;
  bool space = false;
  bool sharp = false;
  int width = -1;
  int precision = -1;
};

// Pads text to the spec's width, counting code points. Zero padding goes after a sign.
std::string Pad(std::string text, const Spec& spec, bool numeric) {
  if (spec.width < 0) return text;
  std::size_t have = RuneCount(text);
  auto want = static_cast<std::size_t>(spec.width);
  if (have >= want) return text;
  std::size_t fill = want - have;
  if (spec.minus) return text + std::string(fill, ' ');
  if (spec.zero && numeric) {
    // Only finite floats come here, as FormatInteger lays its own zeros: -1.5 at width 6 becomes
    // "-001.5".
    std::size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ? 1 : 0;
    text.insert(at, std::string(fill, '0'));
    return text;
  }
  return std::string(fill, ' ') + text;
}

std::string Digits(std::uint64_t v, int base, bool upper) {
  if (v == 0) return "0";
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  while (v != 0) {
    out += digits[v % static_cast<unsigned>(base)];
    v /= static_cast<unsigned>(base);
  }
  return {out.rbegin(), out.rend()};
}

// Sign and magnitude come apart so that the whole range of int64 and uint64 fits. Zeros go between
// prefix and digits, which Pad could not do: -255 under "%#08x" gives "-0x000ff".
std::string FormatInteger(bool negative, std::uint64_t magnitude, char verb, const Spec& spec) {
  int base = 10;
  bool upper = false;
  std::string prefix;
  switch (verb) {
    case 'x': base = 16; if (spec.sharp) prefix = "0x"; break;
    case 'X': base = 16; upper = true; if (spec.sharp) prefix = "0X"; break;
    case 'o': base = 8; if (spec.sharp) prefix = "0"; break;
    case 'O': base = 8; prefix = "0o"; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string digits = Digits(magnitude, base, upper);
  if (spec.precision >= 0) {
    if (spec.precision == 0 && magnitude == 0) digits.clear();
    if (static_cast<int>(digits.size()) < spec.precision) {
      digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), '0');
    }
  }
  std::string sign = negative ? "-" : (spec.plus ? "+" : (spec.space ? " " : ""));
  std::string body = prefix + digits;
  Spec padSpec = spec;
  // A precision already sets the number of digits, so it turns zero padding off: 7 under "%06.3d"
  // is three spaces and "007".
  if (spec.precision >= 0) padSpec.zero = false;
  if (padSpec.zero && !padSpec.minus && spec.width > 0) {
    std::size_t have = RuneCount(sign) + RuneCount(body);
    if (have < static_cast<std::size_t>(spec.width)) {
      body = prefix + std::string(static_cast<std::size_t>(spec.width) - have, '0') + digits;
    }
    return sign + body;
  }
  return Pad(sign + body, padSpec, false);
}

// Go-style exponent: at least two digits, with a sign.
std::string FixExponent(std::string text) {
  // "1e-7" becomes "1e-07", "1e+100" keeps its three digits, and a text without an exponent passes
  // unchanged.
  auto e = text.find_first_of("eE");
  if (e == std::string::npos) return text;
  std::string mant = text.substr(0, e);
  char letter = text[e];
  std::string rest = text.substr(e + 1);
  char sign = '+';
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    sign = rest[0];
    rest = rest.substr(1);
  }
  while (rest.size() > 2 && rest[0] == '0') rest = rest.substr(1);
  while (rest.size() < 2) rest.insert(0, "0");
  return mant + letter + sign + rest;
}

std::string NonFinite(double v, const Spec& spec) {
  if (std::isnan(v)) return spec.plus ? "+NaN" : (spec.space ? " NaN" : "NaN");
  if (v > 0) return spec.space ? " Inf" : "+Inf";
  return "-Inf";
}

std::string FormatFloat(double v, bool float32, char verb, const Spec& spec) {
  if (!std::isfinite(v)) {
    Spec s = spec;
    s.zero = false;
    return Pad(NonFinite(v, spec), s, false);
  }
  std::string body;
  char buffer[512];
  // Without a precision, 'v', 'g' and 'G' take the shortest text that reads back as the same
  // value; 'e' and 'f' get six digits after the point.
  if (spec.precision < 0 && (verb == 'v' || verb == 'g' || verb == 'G')) {
    body = ShortestFloat(v, float32);
    if (verb == 'G') for (auto& c : body) if (c == 'e') c = 'E';
  } else {
    int precision = spec.precision < 0 ? 6 : spec.precision;
    char conv = verb == 'v' ? 'g' : verb;
    if (conv == 'F') conv = 'f';
    char fmt[16];
    // Sign, space and width stay out of the C format because the code below adds them; here they
    // would be applied twice. The 16 bytes hold even a ten-digit precision.
    std::snprintf(fmt, sizeof fmt, "%%%s.%d%c", spec.sharp ? "#" : "", precision, conv);
    // The returned length is that of the full text even when it was cut: 1e300 under "%.300f"
    // needs 602 characters, more than buffer holds.
    int length = std::snprintf(buffer, sizeof buffer, fmt, v);
    if (length >= static_cast<int>(sizeof buffer)) {
      // A large value in %f form or a long precision: format again into room of the full length.
      std::string wide(static_cast<std::size_t>(length) + 1, '\0');
      std::snprintf(wide.data(), wide.size(), fmt, v);
      wide.resize(static_cast<std::size_t>(length));
      body = FixExponent(std::move(wide));
    } else {
      body = FixExponent(buffer);
    }
  }
  if (body[0] != '-' && body[0] != '+') {
    if (spec.plus) body.insert(0, "+");
    else if (spec.space) body.insert(0, " ");
  }
  return Pad(body, spec, true);
}

std::string QuoteRune(char32_t cp) {
  std::string out = "'";
  if (cp == '\'') out += "\\'";
  else if (cp == '\\') out += "\\\\";
  else if (cp == '\n') out += "\\n";
  else if (cp == '\t') out += "\\t";
  else if (cp == '\r') out += "\\r";
  else if (cp < 0x20 || cp == 0x7F) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned>(cp));
    out += b;
  } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out += "\xEF\xBF\xBD";
  } else {
    AppendUtf8(out, cp);
  }
  return out + "'";
}

// Builds the marker for a verb that the argument's kind does not take. One accepts 'v' for each
// kind, so formatting the value does not need this marker again.
std::string BadVerb(char verb, const Arg& arg) {
  return std::string("%!") + verb + "(" + arg.TypeName() + "=" + Format("%v", arg) + ")";
}

// The state of one expansion. args is a view, so the arguments must outlive Run; wrapped keeps the
// first error given to "%w", for Errorf to store as the cause.
struct Formatter {
  std::span<const Arg> args;
  std::string out;
  Error wrapped;

  std::string One(char verb, const Arg& arg, const Spec& spec) {
    if (verb == 'T') return Pad(arg.TypeName(), spec, false);
    switch (arg.kind()) {
      case Arg::Kind::kNil:
        if (verb == 'v' || verb == 's') return Pad("<nil>", spec, false);
        return std::string("%!") + verb + "(<nil>)";
      case Arg::Kind::kBool:
        if (verb == 'v' || verb == 't' || verb == 's') return Pad(arg.Bool() ? "true" : "false", spec, false);
        return BadVerb(verb, arg);
      case Arg::Kind::kInt:
      case Arg::Kind::kUint: {
        bool negative = arg.kind() == Arg::Kind::kInt && arg.Int() < 0;
        // Negating in unsigned arithmetic keeps the lowest int64 defined: -2^63 has the magnitude
        // 2^63, which no int64 can hold.
        std::uint64_t magnitude = arg.kind() == Arg::Kind::kInt
                                      ? (negative ? 0 - static_cast<std::uint64_t>(arg.Int())
                                                  : static_cast<std::uint64_t>(arg.Int()))
                                      : arg.Uint();
        // The stringer's text serves 'v', 's' and 'q' alone; "%d" and the other verbs still work
        // on the number.
        if (arg.IsStringer() && (verb == 'v' || verb == 's')) return Text(arg.Text(), spec);
        if (arg.IsStringer() && verb == 'q') return Pad(Quote(arg.Text()), spec, false);
        switch (verb) {
          case 'v': case 'd': case 's': case 'x': case 'X': case 'o': case 'O': case 'b':
            return FormatInteger(negative, magnitude, verb == 'v' || verb == 's' ? 'd' : verb, spec);
          case 'c': {
            std::string t;
            AppendUtf8(t, negative || magnitude > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(magnitude));
            return Pad(t, spec, false);
          }
          case 'q':
            return Pad(QuoteRune(negative ? 0xFFFD : static_cast<char32_t>(magnitude)), spec, false);
          case 'U': {
            char b[32];
            std::snprintf(b, sizeof b, "U+%04llX", static_cast<unsigned long long>(magnitude));
            return Pad(b, spec, false);
          }
          case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            return FormatFloat(negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude), false, verb, spec);
          default:
            return BadVerb(verb, arg);
        }
      }
      case Arg::Kind::kFloat:
        switch (verb) {
          case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            return FormatFloat(arg.Float(), arg.IsFloat32(), verb, spec);
          case 's': case 'd':
            return FormatFloat(arg.Float(), arg.IsFloat32(), 'v', spec);
          default:
            return BadVerb(verb, arg);
        }
      case Arg::Kind::kString:
        switch (verb) {
          case 'v': case 's': case 'd':
            return Text(arg.Text(), spec);
          case 'q':
            return Pad(Quote(arg.Text()), spec, false);
          case 'x': case 'X': {
            std::string t;
            // Works on bytes, not code points: "é" gives "c3a9". The unsigned type matters, as a
            // negative char would widen to ffffffc3 and be cut to fit b.
            for (unsigned char c : arg.Text()) {
              char b[4];
              std::snprintf(b, sizeof b, verb == 'x' ? "%02x" : "%02X", c);
              t += b;
            }
            return Pad(t, spec, false);
          }
          default:
            return BadVerb(verb, arg);
        }
      case Arg::Kind::kError:
        switch (verb) {
          case 'w':
          case 'v': case 's': case 'd':
            // 'w' prints like 'v'; Run is what remembers the cause. The error is dereferenced
            // directly, so an argument of this kind must hold a non-empty Error.
            return Text(arg.Err()->Text(), spec);
          case 'q':
            return Pad(Quote(arg.Err()->Text()), spec, false);
          default:
            return BadVerb(verb, arg);
        }
    }
    return BadVerb(verb, arg);
  }

  // A text, cut to the precision (in code points) and padded.
  static std::string Text(const std::string& text, const Spec& spec) {
    if (spec.precision < 0) return Pad(text, spec, false);
    std::size_t i = 0;
    int runes = 0;
    // "%.2s" of "héllo" moves i by 1 and then by 2, which gives "hé" without splitting a
    // character.
    while (i < text.size() && runes < spec.precision) {
      i += DecodeRune(text, i).second;
      ++runes;
    }
    return Pad(text.substr(0, i), spec, false);
  }

  // Each round copies the literal text up to the next '%', then reads flags, width, precision,
  // index and verb in this fixed order, with i moving past what was read. next carries over
  // between directives, so "%[2]d %d" uses the second argument and then the third.
  void Run(std::string_view format) {
    std::size_t next = 0;     // the next argument to use
    bool reordered = false;   // an explicit index was used
    bool anyIndex = false;
    std::size_t i = 0;
    while (i < format.size()) {
      auto percent = format.find('%', i);
      if (percent == std::string_view::npos) {
        out.append(format.substr(i));
        break;
      }
      out.append(format.substr(i, percent - i));
      i = percent + 1;
      if (i >= format.size()) {
        out += "%!(NOVERB)";
        break;
      }
      Spec spec;
      // flags
      for (; i < format.size(); ++i) {
        char c = format[i];
        // '-' beats '0' in either order, since zeros filled in on the right would change the
        // number.
        if (c == '-') { spec.minus = true; spec.zero = false; }
        else if (c == '+') spec.plus = true;
        else if (c == '0') spec.zero = !spec.minus;
        else if (c == ' ') spec.space = true;
        else if (c == '#') spec.sharp = true;
        else break;
      }
      auto argIndex = [&]() -> bool {
        // "[n]" selects argument n (from 1) for what follows.
        if (i < format.size() && format[i] == '[') {
          auto close = format.find(']', i);
          if (close == std::string_view::npos) return false;
          int n = 0;
          auto digits = format.substr(i + 1, close - i - 1);
          auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
          i = close + 1;
          anyIndex = true;
          if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || n < 1) {
            reordered = true;
            next = args.size() + 1;  // forces BADINDEX
            return false;
          }
          next = static_cast<std::size_t>(n - 1);
          reordered = true;
        }
        return true;
      };
      // Reads a width or a precision, told apart by target's address, so it must be given spec's
      // own fields. An index may come first: "%[2]*d" takes its width from argument 2.
      auto number = [&](int& target) {
        argIndex();
        if (i < format.size() && format[i] == '*') {
          ++i;
          // A width or precision beyond a million is as bad as one that is not a number: it would
          // only pad the text by gigabytes, and its negation or narrowing could overflow.
          constexpr std::int64_t kLargest = 1'000'000;
          auto fits = [&](const Arg& a) {
            return a.kind() == Arg::Kind::kInt ? a.Int() >= -kLargest && a.Int() <= kLargest
                                               : a.kind() == Arg::Kind::kUint && a.Uint() <= kLargest;
          };
          if (next < args.size() && fits(args[next])) {
            auto v = args[next].kind() == Arg::Kind::kInt ? args[next].Int() : static_cast<std::int64_t>(args[next].Uint());
            ++next;
            // A negative width means left-justified: -5 acts like "%-5d".
            if (&target == &spec.width && v < 0) {
              spec.minus = true;
              spec.zero = false;
              v = -v;
            }
            target = static_cast<int>(v);
            if (&target == &spec.precision && v < 0) target = -1;
          } else {
            // The bad argument is still used up, so the verb takes the one after it: "%*d" with
            // "x" and 5 gives "%!(BADWIDTH)5".
            ++next;
            out += &target == &spec.width ? "%!(BADWIDTH)" : "%!(BADPREC)";
          }
          return;
        }
        std::size_t start = i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        if (i > start) {
          int v = 0;
          std::from_chars(format.data() + start, format.data() + i, v);
          target = v;
        } else if (&target == &spec.precision) {
          // A '.' without digits means 0, so "%.f" equals "%.0f"; a width without digits stays -1.
          target = 0;
        }
      };
      number(spec.width);
      if (i < format.size() && format[i] == '.') {
        ++i;
        number(spec.precision);
      }
      // An index right after the flags was already read by number(spec.width); this call takes one
      // that follows a width or precision, as in "%[1]*[2]d".
      bool indexOk = argIndex();
      if (i >= format.size()) {
        out += "%!(NOVERB)";
        break;
      }
      // The verb is one code point.
      auto [verbRune, verbLength] = DecodeRune(format, i);
      i += verbLength;
      if (verbRune == '%') {
        out += '%';
        continue;
      }
      // The marker holds the verb as one char, so a verb outside ASCII shows as '?', while i has
      // still passed all its bytes.
      char verb = verbRune < 0x80 ? static_cast<char>(verbRune) : '?';
      if (!indexOk) {
        out += std::string("%!") + verb + "(BADINDEX)";
        continue;
      }
      if (next >= args.size()) {
        out += std::string("%!") + verb + "(MISSING)";
        continue;
      }
      const Arg& arg = args[next++];
      if (verb == 'w' && arg.kind() == Arg::Kind::kError && !wrapped) wrapped = arg.Err();
      out += One(verb, arg, spec);
    }
    // Leftovers are listed only when no explicit index was used, because an index may pass over
    // arguments on purpose. "%d" with 1 and 2 starts with "1%!(EXTRA " and ends in "=2)".
    if (!reordered && !anyIndex && next < args.size()) {
      out += "%!(EXTRA ";
      for (std::size_t k = next; k < args.size(); ++k) {
        if (k > next) out += ", ";
        out += args[k].TypeName() + "=" + One('v', args[k], Spec{});
      }
      out += ")";
    }
  }
};

}  // namespace

std::string Sprintf(std::string_view format, std::span<const Arg> args) {
  Formatter f{args, {}, nullptr};
  f.out.reserve(format.size() + 16);
  f.Run(format);
  return std::move(f.out);
}

// Without an error under "%w" the result has no cause; with one, Is and As reach it through
// Unwrap.
Error Errorf(std::string_view format, std::span<const Arg> args) {
  Formatter f{args, {}, nullptr};
  f.Run(format);
  return std::make_shared<TextError>(std::move(f.out), f.wrapped);
}

std::string ShortestFloat(double v, bool float32) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  // A float must be converted as a float: 0.1f widened to double would print as
  // 0.10000000149011612.
  auto r = float32 ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v), std::chars_format::scientific)
                   : std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
  std::string sci(buffer, r.ptr);
  auto e = sci.find('e');
  // The scientific form comes first because it shows the exponent: 123456 has 5 and is printed in
  // fixed form, 1000000 has 6 and stays "1e+06".
  int exponent = std::atoi(sci.c_str() + e + 1);
  // %e when the exponent is below -4 or at least 6 (the %g rule at the shortest precision).
  if (exponent < -4 || exponent >= 6) return FixExponent(sci);
  r = float32 ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v), std::chars_format::fixed)
              : std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  return std::string(buffer, r.ptr);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    auto [cp, length] = DecodeRune(text, i);
    // The length tells a bad byte from a real U+FFFD, which decodes to the same code point but
    // takes three bytes. The bad byte's value is kept, so FF shows as \xff.
    if (cp == 0xFFFD && length == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += b;
      i += 1;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned>(cp));
          out += b;
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
          char b[12];
          // These are control characters, line separators and the byte order mark, which would be
          // invisible or break the line if copied as they are.
          std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(cp));
          out += b;
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  return out + "\"";
}

// Strips ASCII white space only, so a no-break space stays. The result is a view into text and is
// valid only while its storage lives; blank input gives an empty view.
std::string_view TrimSpace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// DecodeRune gives a length of at least 1, so the loop ends even on bad bytes, each of which
// counts as one.
std::size_t RuneCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += DecodeRune(text, i).second) ++n;
  return n;
}

}  // namespace ostel::support
