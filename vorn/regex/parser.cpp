// The pattern parser.
//
// The grammar is that of a recursive-descent parser with one rune of lookahead (alternation of
// concatenations of repeated atoms), but it runs as a loop over the runes with an explicit stack
// of open groups, so deeply nested groups cannot exhaust the call stack. Each open group (and the
// pattern itself) keeps the alternation built so far, the concatenation of its current branch
// and the last atom of that branch, which postfix operators still wrap. The first fault stops
// the parse; its reason and rune position are the result.
#include <algorithm>

#include "ostel/support/format.h"
#include "vorn/regex/regex.h"

namespace vorn::regex {

// The generated general-category table (unicode_categories.cpp).
extern const propertyEntry kPropertyTable[];
extern const std::size_t kPropertyTableSize;

namespace {

using ostel::support::NameEntry;

constexpr std::int32_t kMaxRune = 0x10FFFF;

constexpr NameEntry<parseReason> kReasonNames[] = {
    {parseReason::BadEscape, "bad escape"},
    {parseReason::BadClass, "bad class"},
    {parseReason::UnbalancedParenthesis, "unbalanced parenthesis"},
    {parseReason::BadQuantifier, "bad quantifier"},
    {parseReason::EmptyPattern, "empty pattern"},
    {parseReason::BadProperty, "bad property"},
    {parseReason::Lookaround, "lookaround"},
};

constexpr NameEntry<nodeKind> kNodeKindNames[] = {
    {nodeKind::Literal, "literal"},
    {nodeKind::Class, "class"},
    {nodeKind::Any, "any"},
    {nodeKind::StartAnchor, "start anchor"},
    {nodeKind::EndAnchor, "end anchor"},
    {nodeKind::Group, "group"},
    {nodeKind::Concatenation, "concatenation"},
    {nodeKind::Alternation, "alternation"},
    {nodeKind::ZeroOrMore, "zero or more"},
    {nodeKind::OneOrMore, "one or more"},
    {nodeKind::ZeroOrOne, "zero or one"},
};

// Runes that a backslash turns into themselves, inside and outside classes.
bool isOperatorRune(std::int32_t c) {
  static constexpr std::string_view kOperators = "\"$()*+-.?[\\]^|";
  return c >= 0 && c < 0x80 && kOperators.find(static_cast<char>(c)) != std::string_view::npos;
}

// The literal an escape stands for (\n, \t and the operator runes), or -1.
std::int32_t escapedLiteral(std::int32_t c) {
  if (c == 'n') return '\n';
  if (c == 't') return '\t';
  if (isOperatorRune(c)) return c;
  return -1;
}

// The ranges of the shorthand classes \d, \w and \s, in their fixed order.
std::span<const runeRange> shorthandRanges(std::int32_t c) {
  static constexpr runeRange kDigit[] = {{'0', '9'}};
  static constexpr runeRange kWord[] = {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}, {'_', '_'}};
  static constexpr runeRange kSpace[] = {{' ', ' '}, {'\t', '\t'}, {'\n', '\n'}, {'\r', '\r'}};
  switch (c) {
    case 'd':
      return kDigit;
    case 'w':
      return kWord;
    case 's':
      return kSpace;
    default:
      return {};
  }
}

// The complement of sorted, non-overlapping ranges over U+0000..U+10FFFF.
std::vector<runeRange> complementOf(std::span<const runeRange> ranges) {
  std::vector<runeRange> out;
  std::int32_t c = 0;
  for (const runeRange& r : ranges) {
    if (c < r.lo) out.push_back({c, r.lo - 1});
    c = r.hi + 1;
  }
  if (c <= kMaxRune) out.push_back({c, kMaxRune});
  return out;
}

class parser {
 public:
  explicit parser(std::string_view pattern) {
    runes_.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size();) {
      auto [cp, width] = ostel::support::DecodeRune(pattern, i);
      runes_.push_back(static_cast<std::int32_t>(cp));
      i += width;
    }
  }

  Result<parseResult> run() {
    if (runes_.empty()) return failure(parseReason::EmptyPattern, 0);
    std::vector<frame> open;
    open.push_back(frame{});
    const std::size_t n = runes_.size();
    while (pos_ < n) {
      const std::int32_t c = runes_[pos_];
      switch (c) {
        case '|': {
          frame& f = open.back();
          flush(f);
          f.alternation =
              f.branches == 0 ? f.concat : make(nodeKind::Alternation, 0, f.alternation, f.concat);
          ++f.branches;
          f.concat = nullptr;
          ++pos_;
          break;
        }
        case ')': {
          if (open.size() == 1) return failure(parseReason::UnbalancedParenthesis, pos_);
          const node* body = finish(open.back());
          const std::int32_t group = open.back().group;
          open.pop_back();
          addAtom(open.back(), make(nodeKind::Group, group, body));
          ++pos_;
          break;
        }
        case '(': {
          if (lookaroundAt(pos_)) return failure(parseReason::Lookaround, pos_);
          frame f;
          f.group = result_.groupCount++;
          open.push_back(f);
          ++pos_;
          break;
        }
        case '*':
        case '+':
        case '?': {
          frame& f = open.back();
          if (f.last == nullptr) return failure(parseReason::BadQuantifier, pos_);
          const nodeKind kind = c == '*'   ? nodeKind::ZeroOrMore
                                : c == '+' ? nodeKind::OneOrMore
                                           : nodeKind::ZeroOrOne;
          f.last = make(kind, 0, f.last, nullptr);
          ++pos_;
          break;
        }
        case '.':
          addAtom(open.back(), make(nodeKind::Any, 0));
          ++pos_;
          break;
        case '^':
          addAtom(open.back(), make(nodeKind::StartAnchor, 0));
          ++pos_;
          break;
        case '$':
          addAtom(open.back(), make(nodeKind::EndAnchor, 0));
          ++pos_;
          break;
        case '[': {
          const node* atom = bracketClass();
          if (atom == nullptr) return failure();
          addAtom(open.back(), atom);
          break;
        }
        case '\\': {
          const node* atom = escape();
          if (atom == nullptr) return failure();
          addAtom(open.back(), atom);
          break;
        }
        default:
          addAtom(open.back(), make(nodeKind::Literal, c));
          ++pos_;
          break;
      }
    }
    if (open.size() > 1) return failure(parseReason::UnbalancedParenthesis, n);
    result_.root = finish(open.back());
    return std::move(result_);
  }

 private:
  // One open group, or the whole pattern at the bottom of the stack.
  struct frame {
    std::int32_t group = 0;             // its group number (0 for the pattern)
    int branches = 0;                   // the number of '|' read so far
    const node* alternation = nullptr;  // the branches before the current one
    const node* concat = nullptr;       // the current branch without its last atom
    const node* last = nullptr;         // the current branch's last atom
  };

  const node* make(nodeKind kind, std::int32_t payload, const node* left = nullptr,
                   const node* right = nullptr) {
    result_.nodes.push_back(node{kind, payload, left, right});
    return &result_.nodes.back();
  }

  void flush(frame& f) {
    if (f.last == nullptr) return;
    f.concat = f.concat == nullptr ? f.last : make(nodeKind::Concatenation, 0, f.concat, f.last);
    f.last = nullptr;
  }

  void addAtom(frame& f, const node* atom) {
    flush(f);
    f.last = atom;
  }

  const node* finish(frame& f) {
    flush(f);
    if (f.branches == 0) return f.concat;
    return make(nodeKind::Alternation, 0, f.alternation, f.concat);
  }

  std::int32_t at(std::size_t i) const { return i < runes_.size() ? runes_[i] : -1; }

  // (?= (?! (?<= (?<!
  bool lookaroundAt(std::size_t p) const {
    if (at(p + 1) != '?') return false;
    const std::int32_t c = at(p + 2);
    if (c == '=' || c == '!') return true;
    return c == '<' && (at(p + 3) == '=' || at(p + 3) == '!');
  }

  // Records the first fault; later ones are ignored.
  void fail(parseReason reason, std::size_t position) {
    if (reason_ != parseReason::None) return;
    reason_ = reason;
    at_ = static_cast<std::int64_t>(position);
  }

  Error failure(parseReason reason, std::size_t position) {
    fail(reason, position);
    return failure();
  }

  Error failure() const { return std::make_shared<patternError>(reason_, at_); }

  std::size_t addClass(classEntry entry) {
    result_.classes.push_back(std::move(entry));
    return result_.classes.size() - 1;
  }

  // An escape outside a class, at the backslash.
  const node* escape() {
    const std::size_t backslash = pos_;
    if (backslash + 1 >= runes_.size()) {
      fail(parseReason::BadEscape, backslash);
      return nullptr;
    }
    const std::int32_t e = runes_[backslash + 1];
    if (auto shorthand = shorthandRanges(e); !shorthand.empty()) {
      pos_ = backslash + 2;
      classEntry entry;
      entry.ranges.assign(shorthand.begin(), shorthand.end());
      return make(nodeKind::Class, static_cast<std::int32_t>(addClass(std::move(entry))));
    }
    if (e == 'p' || e == 'P') {
      classEntry entry;
      std::size_t next = 0;
      if (!property(backslash + 1, entry.ranges, next)) return nullptr;
      pos_ = next;
      return make(nodeKind::Class, static_cast<std::int32_t>(addClass(std::move(entry))));
    }
    const std::int32_t literal = escapedLiteral(e);
    if (literal < 0) {
      fail(parseReason::BadEscape, backslash + 1);
      return nullptr;
    }
    pos_ = backslash + 2;
    return make(nodeKind::Literal, literal);
  }

  // A property after \p or \P; q is the position of the p or P. Appends its ranges to out and
  // sets next to the position after the closing brace.
  bool property(std::size_t q, std::vector<runeRange>& out, std::size_t& next) {
    const bool complement = runes_[q] == 'P';
    if (at(q + 1) != '{') {
      fail(parseReason::BadProperty, q);
      return false;
    }
    std::string name;
    std::size_t i = q + 2;
    for (; i < runes_.size() && runes_[i] != '}'; ++i) {
      ostel::support::AppendUtf8(name, static_cast<char32_t>(runes_[i]));
    }
    if (i >= runes_.size()) {
      fail(parseReason::BadProperty, q);
      return false;
    }
    auto ranges = lookupProperty(name);
    if (!ranges) {
      fail(parseReason::BadProperty, q);
      return false;
    }
    if (complement) {
      auto inverse = complementOf(*ranges);
      out.insert(out.end(), inverse.begin(), inverse.end());
    } else {
      out.insert(out.end(), ranges->begin(), ranges->end());
    }
    next = i + 1;
    return true;
  }

  // A bracketed class at its '['.
  const node* bracketClass() {
    const std::size_t open = pos_;
    const std::size_t n = runes_.size();
    std::size_t i = open + 1;
    classEntry entry;
    if (at(i) == '^') {
      entry.negate = true;
      ++i;
    }
    bool first = true;
    for (;;) {
      if (i >= n) {
        fail(parseReason::BadClass, open);
        return nullptr;
      }
      const std::int32_t c = runes_[i];
      if (c == ']' && !first) {
        ++i;
        break;
      }
      first = false;
      std::int32_t low = c;
      if (c == '\\') {
        if (i + 1 >= n) {
          fail(parseReason::BadClass, i);
          return nullptr;
        }
        const std::int32_t e = runes_[i + 1];
        if (auto shorthand = shorthandRanges(e); !shorthand.empty()) {
          entry.ranges.insert(entry.ranges.end(), shorthand.begin(), shorthand.end());
          i += 2;
          continue;
        }
        if (e == 'p' || e == 'P') {
          if (!property(i + 1, entry.ranges, i)) return nullptr;
          continue;
        }
        low = escapedLiteral(e);
        if (low < 0) {
          fail(parseReason::BadEscape, i + 1);
          return nullptr;
        }
        i += 2;
      } else {
        ++i;
      }
      // A '-' between this rune and a rune other than ']' makes a range.
      if (i + 1 < n && runes_[i] == '-' && runes_[i + 1] != ']') {
        std::size_t highAt = i + 1;
        std::int32_t high = runes_[highAt];
        if (high == '\\') {
          ++highAt;
          if (highAt >= n) {
            fail(parseReason::BadEscape, highAt);
            return nullptr;
          }
          high = escapedLiteral(runes_[highAt]);
          if (high < 0) {
            fail(parseReason::BadEscape, highAt);
            return nullptr;
          }
        }
        if (high < low) {
          fail(parseReason::BadClass, highAt);
          return nullptr;
        }
        entry.ranges.push_back({low, high});
        i = highAt + 1;
      } else {
        entry.ranges.push_back({low, low});
      }
    }
    pos_ = i;
    return make(nodeKind::Class, static_cast<std::int32_t>(addClass(std::move(entry))));
  }

  std::vector<std::int32_t> runes_;
  std::size_t pos_ = 0;
  parseReason reason_ = parseReason::None;
  std::int64_t at_ = 0;
  parseResult result_;
};

}  // namespace

std::string String(parseReason reason) { return ostel::support::NameOf<parseReason>(kReasonNames, reason); }

std::string String(nodeKind kind) { return ostel::support::NameOf<nodeKind>(kNodeKindNames, kind); }

std::string patternError::Text() const {
  return ostel::support::Format("the pattern is refused by the shared regex grammar: %v at rune position %v",
                                String(reason), at);
}

Result<parseResult> parsePattern(std::string_view pattern) { return parser(pattern).run(); }

std::span<const propertyEntry> propertyTable() { return {kPropertyTable, kPropertyTableSize}; }

std::optional<std::span<const runeRange>> lookupProperty(std::string_view name) {
  auto table = propertyTable();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const propertyEntry& e, std::string_view n) { return e.name < n; });
  if (it == table.end() || it->name != name) return std::nullopt;
  return it->ranges;
}

}  // namespace vorn::regex
