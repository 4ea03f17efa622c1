// Case statements: labels are typed against the selector, refused when not constant, not ordinal
// or incompatible, refused when they repeat or overlap an earlier label, and the arms must say
// what happens to every value of the selector (or carry an else that can fire). The evaluated
// label bounds and masked pattern values stay on the tree for the case dispatch.
#include <algorithm>
#include <tuple>

#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/placeholder.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::NodeKind;
using ts::DataTypeKind;
using ts::MaskedPatternValue;

namespace {

// Each code goes to appendError except kPatternCovered, which goes to appendWarning and so leaves
// the label valid. kElseNeverFires is shared by the interval and the pattern coverage checks.
constexpr Failure kSelectorNotOrdinal = 5161;
constexpr Failure kLabelNotConstant = 5162;
constexpr Failure kLabelEvaluationFailed = 5163;
constexpr Failure kLabelNotOrdinal = 5164;
constexpr Failure kLabelIncompatible = 5165;
constexpr Failure kDuplicateLabel = 5166;
constexpr Failure kPatternSelectorHasNoBits = 5279;
constexpr Failure kPatternTooWide = 5280;
constexpr Failure kBitsetLabelNotConstructor = 5281;
constexpr Failure kBitsetLabelNotEvaluated = 5282;
constexpr Failure kRepeatedPattern = 5283;
constexpr Failure kPatternCovered = 5284;
constexpr Failure kDomainNotCovered = 5285;
constexpr Failure kErrorDomainNotCovered = 5300;
constexpr Failure kRangeOverBitset = 5343;
constexpr Failure kEmptyRange = 5344;
constexpr Failure kOverlappingLabel = 5345;
constexpr Failure kCoverageNotProvable = 5458;
constexpr Failure kBitsetCaseWithoutDefault = 5459;
constexpr Failure kElseNeverFires = 5460;

bool IsMaskedPatternLiteral(ast::Expression* expression) {
  return expression != nullptr && expression->Kind() == NodeKind::LiteralUse &&
         static_cast<ast::LiteralUse*>(expression)->Hint() == ast::LiteralHint::MaskedPattern;
}

// The width a masked pattern over the selector has: a bitset's width, the bits of an unsigned
// integer; none for any other type.
std::pair<std::int64_t, bool> MaskedPatternSelectorWidth(const TypeDescriptor* selector) {
  // The bitset test comes first so that its own width is used, not its storage size. For an
  // integer, a Size() of 2 gives 16 bits.
  if (const auto* bitset = ts::AsInterface<ts::BitsetTypeDescriptor>(selector)) return {bitset->Width(), true};
  if (selector->HasCapability(ts::DataTypeCapability::Bits)) return {selector->Size() * 8, true};
  return {0, false};
}

// Placeholder for a literal whose pattern was refused. It is stored together with the unknown
// type, which makes validateMaskedPatternLabel fail the label without a second message.
MaskedPatternValue ZeroPattern() { return ts::NewExactPatternValue({}, 0); }

// The words of a value's low `width` bits.
std::vector<std::uint64_t> LowBits(std::int64_t value, std::int64_t width) {
  return ts::BitsetValueFromWord(static_cast<std::uint64_t>(value), width).Words;
}

}  // namespace

// Visits labels and body only. The labels are checked against the selector by VisitCaseStatement,
// once all arms have been visited.
void staticAnalysis::VisitCaseElement(ast::CaseElement* element) {
  for (const ast::CaseLabel& label : element->Labels_) {
    visit(label.Low);
    visit(label.High);
  }
  visit(element->Statement());
}

// The order matters: the selector's type must be known before labels can adopt it, labels must be
// visited before their types and constants are checked, and coverage is judged only on labels that
// all passed.
void staticAnalysis::VisitCaseStatement(ast::CaseStatement* statement) {
  ast::Expression* selector = statement->Selector();
  visit(selector);
  const TypeDescriptor* type = selector != nullptr ? selector->DataType() : nullptr;
  // Must run before the arms are visited, because bitset constructors and masked literals take
  // their type from the selector, not from their own contents.
  if (!IsUnknown(type)) adoptCaseLabelPatterns(statement, type);
  // The arms and the else branch are visited even when the selector's type is unknown, so problems
  // inside them are still found.
  for (ast::CaseElement* element : statement->Elements()) visit(element);
  if (statement->HasElseClause()) visit(statement->ElseStatement());
  if (IsUnknown(type)) return;
  if (!type->IsOrdinal() && !type->IsBitset()) return appendError(kSelectorNotOrdinal, selector->Index(), {type});
  // Both lists live for the whole statement, so a label is compared with those of earlier arms as
  // well as its own. For an integer selector with bits, a single value is entered in both.
  std::vector<caseLabelInterval> intervals;
  std::vector<caseLabelPattern> patterns;
  bool valid = true;
  for (ast::CaseElement* element : statement->Elements()) {
    // The call stands left of && so that every arm is validated even after one has failed.
    // Swapping the operands would skip the remaining arms and their messages.
    valid = validateCaseElementLabels(element, type, intervals, patterns) && valid;
  }
  // A refused label is missing from the intervals, so counting coverage now could report a gap
  // that the label was meant to fill.
  if (!valid) return;
  // Masked patterns on an integer selector never enter the intervals, so only plain values and
  // ranges count towards covering its domain.
  if (type->IsBitset()) {
    reportMaskedCaseCoverage(statement, type, patterns);
  } else {
    reportCaseDomainCoverage(statement, type, intervals);
  }
}

void staticAnalysis::adoptCaseLabelPatterns(ast::CaseStatement* statement, const TypeDescriptor* selector) {
  for (ast::CaseElement* element : statement->Elements()) {
    for (const ast::CaseLabel& label : element->Labels_) {
      // A null High marks a single label. Range bounds adopt nothing from the selector.
      if (label.High == nullptr) adoptSingleCaseLabelPattern(label.Low, selector);
    }
  }
}

// Gives a label the selector's type where the label cannot determine it alone. A set constructor
// receives the bitset context and then leaves at the literal test; a masked literal is parsed to
// the selector's width; other labels are untouched.
void staticAnalysis::adoptSingleCaseLabelPattern(ast::Expression* label, const TypeDescriptor* selector) {
  if (label == nullptr) return;
  if (selector->IsBitset() && label->Kind() == NodeKind::SetConstructorExpression) {
    imposeBitsetContext(label, static_cast<const ts::BitsetTypeDescriptor*>(selector));
  }
  if (!IsMaskedPatternLiteral(label)) return;
  auto* literal = static_cast<ast::LiteralUse*>(label);
  if (literal->Sign() != ast::LiteralSign::NoSign) return;
  const std::int64_t at = literal->Index();
  auto [width, hasWidth] = MaskedPatternSelectorWidth(selector);
  if (!hasWidth) {
    appendError(kPatternSelectorHasNoBits, at, {selector});
    literal->SetValue(ZeroPattern(), ts::UnknownType());
    return;
  }
  const std::string digits = literal->Plain();
  auto [value, fits] = ts::NewMaskedPatternValueFromDigits(digits, width);
  if (!fits) {
    appendError(kPatternTooWide, at, {digits, static_cast<std::int64_t>(digits.size()), selector, width});
    literal->SetValue(ZeroPattern(), ts::UnknownType());
    return;
  }
  // The stored MaskedPatternValue is what validateMaskedPatternLabel later reads back, so the
  // value's type here and the any_cast there must agree.
  literal->SetValue(value, selector);
}

bool staticAnalysis::validateCaseElementLabels(ast::CaseElement* element, const TypeDescriptor* selector,
                                               std::vector<caseLabelInterval>& intervals,
                                               std::vector<caseLabelPattern>& patterns) {
  bool valid = true;
  const std::vector<ast::CaseLabel> labels = element->Labels();
  for (std::size_t position = 0; position < labels.size(); ++position) {
    const ast::CaseLabel& label = labels[position];
    // The result is taken before it is combined with valid, so a bad label does not keep the later
    // ones in the same arm from being checked.
    const bool ok = label.High != nullptr
                        ? validateRangeCaseLabel(element, position, label.Low, label.High, selector, intervals)
                        : validateSingleCaseLabel(element, position, label.Low, selector, intervals, patterns);
    valid = ok && valid;
  }
  return valid;
}

// Returns the bound's value and whether it is usable. The tests run from constant, to ordinal, to
// compatible, and only then is the expression evaluated. A null expression or an unknown type
// fails without a message here.
std::pair<std::int64_t, bool> staticAnalysis::validateOrdinalCaseLabelBound(ast::Expression* expression,
                                                                            const TypeDescriptor* selector) {
  if (expression == nullptr) return {0, false};
  const std::int64_t at = expression->Index();
  if (!expression->IsConstant()) {
    appendError(kLabelNotConstant, at, {expression->String()});
    return {0, false};
  }
  const TypeDescriptor* type = expression->DataType();
  if (IsUnknown(type)) return {0, false};
  if (!type->IsOrdinal()) {
    appendError(kLabelNotOrdinal, at, {expression->String(), type});
    return {0, false};
  }
  // The first two tests compare types alone; the third also receives the expression, so it can
  // accept a label that its type alone would not allow.
  if (sameOrEqualType(selector, type) || ts::CanAssignOrdinal(type, selector) ||
      isOrdinalExpressionCompatibleWithTarget(expression, type, selector)) {
    return evaluateConstantOrdinalExpression(expression, at, kLabelEvaluationFailed, kLabelNotOrdinal);
  }
  // The general incompatibility message is passed as a callback, leaving
  // reportOrdinalIncompatibility to decide whether it is issued.
  reportOrdinalIncompatibility(expression, type, selector, at,
                               [&] { appendError(kLabelIncompatible, at, {selector, type}); });
  return {0, false};
}

bool staticAnalysis::validateSingleCaseLabel(ast::CaseElement* element, std::size_t position, ast::Expression* label,
                                             const TypeDescriptor* selector, std::vector<caseLabelInterval>& intervals,
                                             std::vector<caseLabelPattern>& patterns) {
  // Tested before the bitset case because masked literals are valid labels over a bitset too, and
  // validateBitsetCaseLabel accepts only set constructors.
  if (IsMaskedPatternLiteral(label)) return validateMaskedPatternLabel(static_cast<ast::LiteralUse*>(label), patterns);
  if (selector->IsBitset()) return validateBitsetCaseLabel(label, selector, patterns);
  auto [value, ok] = validateOrdinalCaseLabelBound(label, selector);
  // A single value is registered as a range of one, so 7 becomes 7..7 and is compared with earlier
  // ranges by the same test.
  if (!ok || !registerCaseLabelInterval(intervals, value, value, label->Index())) return false;
  element->SetLabelBounds(position, value, value);
  // The value is also entered as an exact pattern, which lets it be compared with masked patterns
  // in earlier labels. With a width of 8, the value 5 becomes 00000101 and draws a warning if an
  // earlier pattern already covers it.
  if (auto [width, hasWidth] = MaskedPatternSelectorWidth(selector); hasWidth) {
    return checkPatternAgainstEarlierLabels(ts::NewExactPatternValue(LowBits(value, width), width), label->Index(),
                                            patterns);
  }
  return true;
}

bool staticAnalysis::validateRangeCaseLabel(ast::CaseElement* element, std::size_t position, ast::Expression* low,
                                            ast::Expression* high, const TypeDescriptor* selector,
                                            std::vector<caseLabelInterval>& intervals) {
  if (selector->IsBitset()) {
    appendError(kRangeOverBitset, low->Index(), {selector});
    return false;
  }
  // Both bounds are evaluated before either result is tested, so errors in both are reported
  // together.
  auto [lowValue, lowOk] = validateOrdinalCaseLabelBound(low, selector);
  auto [highValue, highOk] = validateOrdinalCaseLabelBound(high, selector);
  if (!lowOk || !highOk) return false;
  // 5..3 is refused, while 4..4 is accepted as a range of one value.
  if (highValue < lowValue) {
    appendError(kEmptyRange, low->Index(), {lowValue, highValue});
    return false;
  }
  if (!registerCaseLabelInterval(intervals, lowValue, highValue, low->Index())) return false;
  element->SetLabelBounds(position, lowValue, highValue);
  return true;
}

// Keeps the list pairwise disjoint, which the coverage count and the tiling test both rely on. A
// colliding interval is reported against the first earlier one it meets and is not stored.
bool staticAnalysis::registerCaseLabelInterval(std::vector<caseLabelInterval>& intervals, std::int64_t low,
                                               std::int64_t high, std::int64_t index) {
  for (const caseLabelInterval& earlier : intervals) {
    // Bounds are inclusive: 1..5 and 5..9 pass neither comparison and so collide at 5, while 1..4
    // and 5..9 are skipped as disjoint.
    if (earlier.high < low || high < earlier.low) continue;
    // Only two single values count as a duplicate. The value 3 after 1..5 is reported as an
    // overlap.
    if (low == high && earlier.low == earlier.high) {
      appendError(kDuplicateLabel, index, {low, earlier.index});
    } else {
      appendError(kOverlappingLabel, index, {low, high, earlier.index});
    }
    return false;
  }
  intervals.push_back({low, high, index});
  return true;
}

bool staticAnalysis::validateMaskedPatternLabel(ast::LiteralUse* literal, std::vector<caseLabelPattern>& patterns) {
  // The pointer form of any_cast yields null, not an exception, when the literal holds some other
  // kind of value.
  const auto* value = std::any_cast<MaskedPatternValue>(&literal->Value());
  if (value == nullptr || value->Mask.Words.empty() || IsUnknown(literal->DataType())) return false;
  return checkPatternAgainstEarlierLabels(*value, literal->Index(), patterns);
}

bool staticAnalysis::validateBitsetCaseLabel(ast::Expression* label, const TypeDescriptor* selector,
                                             std::vector<caseLabelPattern>& patterns) {
  const std::int64_t at = label->Index();
  // A constructor whose own check failed has reported already.
  if (label->Kind() == NodeKind::SetConstructorExpression && IsUnknown(label->DataType())) return false;
  if (label->Kind() != NodeKind::SetConstructorExpression || !sameOrEqualType(label->DataType(), selector)) {
    // The message names the label's type, or its node kind when it has none. Both branches are
    // wrapped in DiagnosticValue so the conditional has one type.
    appendError(kBitsetLabelNotConstructor, at,
                {selector, label->DataType() != nullptr ? DiagnosticValue(label->DataType())
                                                         : DiagnosticValue(ast::String(label->Kind()))});
    return false;
  }
  if (!label->IsConstant()) {
    appendError(kLabelNotConstant, at, {label->String()});
    return false;
  }
  auto [bits, width, ok] = evaluateBitsetConstructorLabel(static_cast<ast::SetConstructorExpression*>(label), selector);
  if (!ok) {
    appendError(kBitsetLabelNotEvaluated, at, {selector});
    return false;
  }
  // An exact pattern depends only on the resulting bits, so [1, 3] and [3, 1] count as a repeated
  // label.
  return checkPatternAgainstEarlierLabels(ts::NewExactPatternValue(bits, width), at, patterns);
}

// Returns the words, the width and a success flag. With a width of 8, the elements 1 and 3..5 set
// bits 1, 3, 4 and 5. An element that is null, of another kind or not evaluable fails the whole
// constructor.
std::tuple<std::vector<std::uint64_t>, std::int64_t, bool> staticAnalysis::evaluateBitsetConstructorLabel(
    ast::SetConstructorExpression* constructor, const TypeDescriptor* bitset) {
  const auto* type = ts::AsInterface<ts::BitsetTypeDescriptor>(bitset);
  const std::int64_t width = type != nullptr ? type->Width() : 0;
  ts::BitsetValue value = ts::NewBitsetValue(width);
  auto setBits = [&](std::int64_t low, std::int64_t high) {
    // Bit numbers outside the width are left out.
    for (std::int64_t bit = std::max<std::int64_t>(low, 0); bit <= high && bit < width; ++bit) value.SetBit(bit);
  };
  for (ast::SetConstructorElement* element : constructor->Elements()) {
    if (element == nullptr) return {{}, width, false};
    if (element->Kind() == NodeKind::SetValueElement) {
      auto [bit, ok] = tryEvaluateConstantOrdinalExpressionInContext(
          static_cast<ast::SetValueElement*>(element)->ValueExpression());
      if (!ok) return {{}, width, false};
      setBits(bit, bit);
    } else if (element->Kind() == NodeKind::SetRangeElement) {
      auto* range = static_cast<ast::SetRangeElement*>(element);
      auto [low, lowOk] = tryEvaluateConstantOrdinalExpressionInContext(range->LowerBoundExpression());
      auto [high, highOk] = tryEvaluateConstantOrdinalExpressionInContext(range->UpperBoundExpression());
      if (!lowOk || !highOk) return {{}, width, false};
      setBits(low, high);
    } else {
      return {{}, width, false};
    }
  }
  return {value.Words, width, true};
}

// Compares in one direction only: a narrow pattern followed by a wider one is accepted silently,
// since the narrow one can still match first. The scan stops at the first match, giving at most
// one message per label.
bool staticAnalysis::checkPatternAgainstEarlierLabels(const MaskedPatternValue& pattern, std::int64_t index,
                                                      std::vector<caseLabelPattern>& patterns) {
  bool result = true;
  for (const caseLabelPattern& earlier : patterns) {
    if (earlier.value.Equal(pattern)) {
      appendError(kRepeatedPattern, index, {earlier.index});
      result = false;
      break;
    }
    // A covered label is only a warning, so result stays true and coverage is still checked.
    if (earlier.value.Covers(pattern)) {
      appendWarning(kPatternCovered, index, {earlier.index});
      break;
    }
  }
  // Stored even after a repeat, unlike a refused interval; the false result already keeps the
  // coverage check from running.
  patterns.push_back({pattern, index});
  return result;
}

void staticAnalysis::reportCaseDomainCoverage(ast::CaseStatement* statement, const TypeDescriptor* selector,
                                              const std::vector<caseLabelInterval>& intervals) {
  const bool hasElse = statement->HasElseClause();
  const std::int64_t selectorAt = statement->Selector()->Index();
  auto [lowBound, highBound, bounded] = ts::OrdinalDomainBounds(selector);
  if (bounded) {
    // 128 bits are needed because an interval over all of Int64 holds 2^64 values, which would
    // overflow a 64-bit count.
    __int128 covered = 0;
    for (const caseLabelInterval& interval : intervals) covered += static_cast<__int128>(interval.high) - interval.low + 1;
    const __int128 size = static_cast<__int128>(highBound) - lowBound + 1;
    if (covered < size && !hasElse) {
      appendError(selector->IsErrorDomain() ? kErrorDomainNotCovered : kDomainNotCovered, selectorAt,
                  {selector, static_cast<std::int64_t>(covered), static_cast<std::int64_t>(size)});
    } else if (covered >= size && hasElse) {
      appendError(kElseNeverFires, statement->Index(), {selector});
    }
    return;
  }
  // Without usable bounds, only an Int64 selector can be shown to be fully covered; any other type
  // needs an else.
  const bool tiles = caseIntervalsTileInt64Domain(selector, intervals);
  if (!tiles && !hasElse) appendError(kCoverageNotProvable, selectorAt, {selector});
  if (tiles && hasElse) appendError(kElseNeverFires, statement->Index(), {selector});
}

// Checks that the sorted intervals run from INT64_MIN to INT64_MAX without a gap. INT64_MIN..-1
// with 0..INT64_MAX succeeds, but starting the second at 1 fails because 0 is missed.
bool staticAnalysis::caseIntervalsTileInt64Domain(const TypeDescriptor* selector,
                                                  const std::vector<caseLabelInterval>& intervals) {
  const auto* primitive = ts::AsInterface<ts::PrimitiveTypeDescriptor>(selector);
  if (primitive == nullptr || primitive->PrimitiveType() != ts::PrimitiveDataType::Int64 || intervals.empty()) {
    return false;
  }
  // Sorts a copy, since the labels arrive in source order and the caller's list is const.
  std::vector<caseLabelInterval> sorted = intervals;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.low < b.low; });
  if (sorted.front().low != INT64_MIN) return false;
  std::int64_t covered = sorted.front().high;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // The INT64_MAX test must come first, as covered + 1 would otherwise overflow.
    if (covered == INT64_MAX || sorted[i].low != covered + 1) return false;
    covered = sorted[i].high;
  }
  return covered == INT64_MAX;
}

// Covering every value takes one pattern that tests no bit. Patterns are not combined: one
// requiring bit 0 clear and another requiring it set match everything together, yet an else is
// still demanded.
void staticAnalysis::reportMaskedCaseCoverage(ast::CaseStatement* statement, const TypeDescriptor* selector,
                                              const std::vector<caseLabelPattern>& patterns) {
  // A plain name, not a structured binding, which clang before 16 cannot capture: the test below
  // captures it.
  std::int64_t width = 0;
  bool hasWidth = false;
  std::tie(width, hasWidth) = MaskedPatternSelectorWidth(selector);
  if (!hasWidth) return;
  const bool catchAll = std::any_of(patterns.begin(), patterns.end(), [&](const caseLabelPattern& pattern) {
    const ts::BitsetValue& mask = pattern.value.Mask;
    // A set mask bit means the pattern tests that bit, so a single one within the width rules the
    // pattern out as a catch-all.
    for (std::int64_t bit = 0; bit < width && bit < mask.Width; ++bit) {
      if (mask.TestBit(bit)) return false;
    }
    return true;
  });
  const bool hasElse = statement->HasElseClause();
  if (catchAll && hasElse) appendError(kElseNeverFires, statement->Index(), {selector});
  if (!catchAll && !hasElse) appendError(kBitsetCaseWithoutDefault, statement->Selector()->Index(), {selector});
}

}  // namespace vorn::analyzer
