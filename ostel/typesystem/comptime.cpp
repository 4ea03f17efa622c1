/*
 * Turns integer constants held in std::any into GMP integers, and GMP integers into the 64-bit
 * words of a wide integer type. ComptimeIntegerFitsWideInteger is the range check.
 * ComptimeIntegerWords does not call it, so a caller that must not lose bits has to ask first.
 */
#include "ostel/typesystem/comptime.h"

namespace ostel::typesystem {

namespace {

template <class T>
bool TryInteger(const std::any& value, std::shared_ptr<const mpz_class>& out) {
  // any_cast matches the exact type without conversion, which is why LiteralIntegerValue tries
  // each integer type by itself.
  const T* v = std::any_cast<T>(&value);
  if (!v) return false;
  mpz_class n;
  if constexpr (std::is_signed_v<T>) {
    mpz_set_si(n.get_mpz_t(), static_cast<long>(*v));
  } else {
    mpz_set_ui(n.get_mpz_t(), static_cast<unsigned long>(*v));
  }
  out = std::make_shared<const mpz_class>(std::move(n));
  return true;
}

// 2^bits
mpz_class PowerOfTwo(unsigned long bits) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 2, bits);
  return p;
}

}  // namespace

static_assert(sizeof(long) == 8, "machine integers are converted through 64-bit long");

std::pair<std::shared_ptr<const mpz_class>, bool> LiteralIntegerValue(const std::any& value) {
  std::shared_ptr<const mpz_class> out;
  if (TryInteger<int>(value, out) || TryInteger<long>(value, out) || TryInteger<long long>(value, out) ||
      TryInteger<signed char>(value, out) || TryInteger<short>(value, out) || TryInteger<unsigned>(value, out) ||
      TryInteger<unsigned long>(value, out) || TryInteger<unsigned long long>(value, out) ||
      TryInteger<unsigned char>(value, out) || TryInteger<unsigned short>(value, out)) {
    return {out, true};
  }
  if (const auto* c = std::any_cast<ComptimeIntegerValue>(&value)) return {c->Value, c->Value != nullptr};
  return {nullptr, false};
}

bool ComptimeIntegerFitsWideInteger(const mpz_class* v, const WideIntegerTypeDescriptor* t) {
  if (!v || !t) return false;
  std::int64_t w = t->Width();
  if (t->Signed()) {
    // Returning here also keeps w - 1 from going negative before the unsigned cast below.
    if (w < 1) return *v == 0;
    mpz_class limit = PowerOfTwo(static_cast<unsigned long>(w - 1));
    // For width 8 the limit is 128, so -128 to 127 fit.
    return *v < limit && *v >= -limit;
  }
  if (*v < 0) return false;
  // GMP reports one binary digit for 0, which would not fit a width of 0.
  if (*v == 0) return true;
  return w >= 0 && static_cast<std::int64_t>(mpz_sizeinbase(v->get_mpz_t(), 2)) <= w;
}

std::vector<std::uint64_t> ComptimeIntegerWords(const mpz_class* v, const WideIntegerTypeDescriptor* t) {
  std::int64_t n = t ? t->WordCount() : 0;
  if (n <= 0) return {};
  std::vector<std::uint64_t> words(static_cast<std::size_t>(n), 0);
  if (!v) return words;
  // The residue modulo 2^(64n) is the two's-complement pattern over n words, and the truncation
  // of a value that does not fit.
  mpz_class pattern;
  // Rounding down keeps the remainder non-negative, so -1 over one word becomes 2^64 - 1.
  mpz_fdiv_r_2exp(pattern.get_mpz_t(), v->get_mpz_t(), static_cast<mp_bitcnt_t>(64 * n));
  std::size_t count = 0;
  // Only the words in use are written, lowest first; the rest keep their initial zeros.
  mpz_export(words.data(), &count, -1, sizeof(std::uint64_t), 0, 0, pattern.get_mpz_t());
  return words;
}

}  // namespace ostel::typesystem
