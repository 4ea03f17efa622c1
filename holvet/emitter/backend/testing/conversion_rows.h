// The conversion rows both selectors' tests run under their targets, held to the compile-time
// evaluator that folds constant casts: a float of either kind into every machine integer, checked
// and unchecked. Each target lowers row i as a C-callable function "cv<i>" of the row's source C
// type returning the target's; the driver made here holds every result to the evaluator's value,
// or to the run-time failure where the evaluator reports an error. Both targets running the same
// driver makes their results and folding agree.
#pragma once

#include <any>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "holvet/emitter/backend/testing/value_rows.h"
#include "ostel/typesystem/typesystem.h"
#include "vorn/evaluation/evaluation.h"

namespace holvet::emitter::backend::testing {

struct ConversionRow {
  const char* from;  // float64 or float32
  const IntegerType* to;
  bool checked;
  double value;  // as the source kind holds it
};

inline std::vector<ConversionRow> ConversionRows() {
  const double values[] = {0.0,
                           -0.0,
                           0.5,
                           -0.5,
                           1.0,
                           -1.0,
                           127.0,
                           127.5,
                           -128.0,
                           -128.5,
                           -129.0,
                           255.0,
                           255.9,
                           256.0,
                           32767.0,
                           -32768.5,
                           65535.0,
                           65536.0,
                           2147483520.0,
                           2147483647.5,
                           2147483648.0,
                           -2147483648.0,
                           -2147483649.0,
                           4294967040.0,
                           4294967295.0,
                           4294967296.0,
                           -1e10,
                           3e9,
                           9223372036854774784.0,
                           9223372036854775808.0,
                           -9223372036854775808.0,
                           1e19,
                           18446744073709549568.0,
                           18446744073709551616.0,
                           -1e20,
                           INFINITY,
                           -INFINITY,
                           NAN};
  std::vector<ConversionRow> rows;
  for (const char* from : {"float64", "float32"}) {
    for (const IntegerType& to : kIntegers) {
      for (bool checked : {false, true}) {
        for (double v : values) {
          rows.push_back({from, &to, checked, std::string(from) == "float32" ? static_cast<double>(static_cast<float>(v)) : v});
        }
      }
    }
  }
  return rows;
}

inline const char* ConversionSourceC(const ConversionRow& row) {
  return std::string(row.from) == "float32" ? "float" : "double";
}

// The evaluator's outcome of the row: its value as 64 bits (sign-extended from a signed target),
// or the failure the run must end in.
struct ConversionExpectation {
  std::uint64_t bits = 0;
  const char* failure = nullptr;
};

inline ConversionExpectation EvaluateConversion(const ostel::typesystem::TypeRegistry& registry, const ConversionRow& row) {
  vorn::evaluation::EvaluationConfiguration saved = vorn::evaluation::CurrentEvaluationConfiguration();
  vorn::evaluation::EvaluationConfiguration configuration = saved;
  configuration.CheckedCasts = row.checked;
  vorn::evaluation::SetEvaluationConfiguration(configuration);
  const std::any value = std::string(row.from) == "float32" ? std::any(static_cast<float>(row.value)) : std::any(row.value);
  vorn::evaluation::EvaluationResult result = vorn::evaluation::PerformConversionOperation(
      vorn::ast::ConversionOperator::Cast, value, registry.BuiltInDataType(row.to->name));
  vorn::evaluation::SetEvaluationConfiguration(saved);
  if (result.Err) return {0, std::isnan(row.value) ? "cast_invalid" : "cast_out_of_range"};
  const std::any& v = result.Value;
  if (auto* p = std::any_cast<std::int8_t>(&v)) return {static_cast<std::uint64_t>(std::int64_t{*p})};
  if (auto* p = std::any_cast<std::int16_t>(&v)) return {static_cast<std::uint64_t>(std::int64_t{*p})};
  if (auto* p = std::any_cast<std::int32_t>(&v)) return {static_cast<std::uint64_t>(std::int64_t{*p})};
  if (auto* p = std::any_cast<std::int64_t>(&v)) return {static_cast<std::uint64_t>(*p)};
  if (auto* p = std::any_cast<std::uint8_t>(&v)) return {*p};
  if (auto* p = std::any_cast<std::uint16_t>(&v)) return {*p};
  if (auto* p = std::any_cast<std::uint32_t>(&v)) return {*p};
  if (auto* p = std::any_cast<std::uint64_t>(&v)) return {*p};
  return {0, "no evaluator value"};
}

// The C literal of the row's source value.
inline std::string ConversionArgument(const ConversionRow& row) {
  if (std::isnan(row.value)) return "NAN";
  if (std::isinf(row.value)) return row.value < 0 ? "-INFINITY" : "INFINITY";
  char text[64];
  std::snprintf(text, sizeof text, "%a%s", row.value, std::string(row.from) == "float32" ? "f" : "");
  return text;
}

// The C driver after the failure prelude: the declarations of cv<i> and a main holding each to
// the evaluator.
inline std::string ConversionDriver(const ostel::typesystem::TypeRegistry& registry, const std::vector<ConversionRow>& rows) {
  std::string declarations = "#include <math.h>\n#include <stdio.h>\nstatic int bad;\n";
  std::string checks;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ConversionRow& row = rows[i];
    const std::string name = "cv" + std::to_string(i);
    declarations += std::string(row.to->c) + " " + name + "(" + ConversionSourceC(row) + ");\n";
    const ConversionExpectation want = EvaluateConversion(registry, row);
    const std::string call = name + "(" + ConversionArgument(row) + ")";
    const std::string what = std::string(row.from) + " " + ConversionArgument(row) + " to " + row.to->name +
                             (row.checked ? " checked" : " unchecked");
    if (want.failure) {
      checks += "  if (!FAILS_WITH(\"" + std::string(want.failure) + "\", " + call + ")) {\n    printf(\"" + what +
                ": wanted " + want.failure + ", got %d %s\\n\", child_status, child_output);\n    bad = 1;\n  }\n";
    } else {
      char bits[32];
      std::snprintf(bits, sizeof bits, "0x%llxull", static_cast<unsigned long long>(want.bits));
      checks += "  { uint64_t got = (uint64_t)" + call + "; if (got != " + bits + ") { printf(\"" + what +
                ": got %llx, wanted " + bits + "\\n\", (unsigned long long)got); bad = 1; } }\n";
    }
  }
  return declarations + "int main(void) {\n" + checks + "  return bad ? 3 : 0;\n}\n";
}

}  // namespace holvet::emitter::backend::testing
