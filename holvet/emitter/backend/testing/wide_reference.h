// The wide-integer reference both selectors' tests can hold their runs to: edge values of a width
// and signedness, and the exact outcome of each operation on them computed with GMP, as the words
// a frame slot holds (least significant first, the top word canonical: copies of the top bit for
// a signed type, zeros for an unsigned one).
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <vector>

namespace holvet::emitter::backend::testing {

struct WideShape {
  int width;
  bool isSigned;
  int Words() const { return (width + 63) / 64; }
  mpz_class Lowest() const {
    mpz_class v = 0;
    if (isSigned) mpz_ui_pow_ui(v.get_mpz_t(), 2, width - 1), v = -v;
    return v;
  }
  mpz_class Highest() const {
    mpz_class v;
    mpz_ui_pow_ui(v.get_mpz_t(), 2, isSigned ? width - 1 : width);
    return v - 1;
  }
  bool Holds(const mpz_class& v) const { return v >= Lowest() && v <= Highest(); }
  // The value reduced modulo 2^width into the type's range.
  mpz_class Wrap(const mpz_class& v) const {
    mpz_class m, r;
    mpz_ui_pow_ui(m.get_mpz_t(), 2, width);
    mpz_fdiv_r(r.get_mpz_t(), v.get_mpz_t(), m.get_mpz_t());
    if (r > Highest()) r -= m;
    return r;
  }
};

// The 64-bit words of a value of the type's range in its canonical form.
inline std::vector<std::uint64_t> WideWords(const mpz_class& value, int words) {
  mpz_class m, r;
  mpz_ui_pow_ui(m.get_mpz_t(), 2, 64 * words);
  mpz_fdiv_r(r.get_mpz_t(), value.get_mpz_t(), m.get_mpz_t());
  std::vector<std::uint64_t> out(words);
  for (int i = 0; i < words; ++i) {
    mpz_class word;
    mpz_fdiv_r_2exp(word.get_mpz_t(), r.get_mpz_t(), 64);
    out[i] = mpz_get_ui(word.get_mpz_t());
    mpz_fdiv_q_2exp(r.get_mpz_t(), r.get_mpz_t(), 64);
  }
  return out;
}

inline mpz_class PowerOfTwo(int k) {
  mpz_class v;
  mpz_ui_pow_ui(v.get_mpz_t(), 2, k);
  return v;
}

// The edge values of the type: small ones, its bounds and their neighbours, the bounds of int64
// and their outer neighbours, the 64- and 128-bit word boundaries, and a pattern spanning words.
inline std::vector<mpz_class> WideSeeds(const WideShape& t) {
  const mpz_class candidates[] = {0,
                                  1,
                                  2,
                                  -1,
                                  -12345,
                                  t.Highest(),
                                  t.Lowest(),
                                  t.Lowest() + 1,
                                  PowerOfTwo(t.width - 1),
                                  PowerOfTwo(63) - 1,
                                  PowerOfTwo(63),
                                  -PowerOfTwo(63),
                                  -PowerOfTwo(63) - 1,
                                  PowerOfTwo(64),
                                  PowerOfTwo(64) - 1,
                                  PowerOfTwo(128) - 1,
                                  -PowerOfTwo(127),
                                  mpz_class("0123456789abcdef", 16) * PowerOfTwo(40)};
  std::vector<mpz_class> seeds;
  for (const mpz_class& v : candidates) {
    const mpz_class w = t.Wrap(v);
    bool seen = false;
    for (const mpz_class& s : seeds) seen = seen || s == w;
    if (!seen) seeds.push_back(w);
  }
  return seeds;
}

// The outcome of an operation: the result, or the failure a checked run ends in.
struct WideOutcome {
  mpz_class value;
  const char* failure = nullptr;
};

enum class WideOperation { Add, Subtract, Multiply, Negate, Complement };

inline WideOutcome WideReference(WideOperation operation, const WideShape& t, bool checked, const mpz_class& a,
                                 const mpz_class& b) {
  mpz_class exact;
  switch (operation) {
    case WideOperation::Add: exact = a + b; break;
    case WideOperation::Subtract: exact = a - b; break;
    case WideOperation::Multiply: exact = a * b; break;
    case WideOperation::Negate: exact = -a; break;
    case WideOperation::Complement: return {t.Wrap(-a - 1)};
  }
  if (checked && !t.Holds(exact)) {
    return {0, t.isSigned ? "signed_arithmetic_overflow" : "unsigned_arithmetic_wrap"};
  }
  return {t.Wrap(exact)};
}

// A 64-bit scalar cast into the wide type.
inline WideOutcome WideFromScalar(const WideShape& t, bool checked, const mpz_class& scalar) {
  if (checked && !t.Holds(scalar)) return {0, "cast_out_of_range"};
  return {t.Wrap(scalar)};
}

// The wide value cast into int64 or uint64: checked, it must fit; unchecked, its low 64 bits.
inline WideOutcome WideToScalar(bool targetSigned, bool checked, const mpz_class& value) {
  const WideShape target{64, targetSigned};
  if (checked && !target.Holds(value)) return {0, "cast_out_of_range"};
  return {target.Wrap(value)};
}

}  // namespace holvet::emitter::backend::testing
