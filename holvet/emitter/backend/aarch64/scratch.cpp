// The scratch suppliers: the pools in order, the first register that shares a family with none of
// the names to avoid, at the width asked; and the wrapper that keeps x10 out of every answer.
#include <string>

#include "holvet/emitter/backend/aarch64/internal.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

// Picks scratch registers for the emitters from small fixed pools. A request is answered by the
// first pool register whose family is not excluded, resized to the width asked, and a request that
// cannot be met raises a selector failure. The supplier does not record what it hands out, so a
// caller that needs several registers at once must exclude those it already holds. The reserving
// wrapper has no pool; it adds one register to the exclusions and forwards, so wrappers can be
// stacked and their reservations add up.
constexpr std::array<AReg, 2> kFloatingPointPool = {AReg::D16, AReg::D17};

// Used for the failure message only: names separated by single spaces within brackets, and "[]"
// for an empty list.
std::string ExcludedText(const std::vector<Register>& excluded) {
  std::string text = "[";
  for (std::size_t i = 0; i < excluded.size(); ++i) {
    if (i > 0) text += ' ';
    text += excluded[i].String();
  }
  return text + "]";
}

// Nothing is marked as taken and nothing is given back: two requests with the same arguments yield
// the same register.
class scratchSupplier final : public ScratchSupplier {
 public:
  explicit scratchSupplier(std::vector<AReg> pool) : pool_(std::move(pool)) {}

  Register AcquireScratchRegister(OperandSize size, RegisterClass registerClass) override {
    return AcquireScratchRegisterExcluding(size, registerClass, {});
  }

  // Compares families, not names, so excluding the 32-bit view of a register also rules out its
  // 64-bit view.
  Register AcquireScratchRegisterExcluding(OperandSize size, RegisterClass registerClass,
                                           const std::vector<Register>& excluded) override {
    std::span<const AReg> pool;
    if (registerClass == RegisterClass::GeneralPurpose) {
      pool = pool_;
    } else if (registerClass == RegisterClass::FloatingPoint) {
      pool = kFloatingPointPool;
    } else {
      // Only the two classes above have a pool; the failure carries the number of the class that
      // was asked for.
      RaiseSelectorFailure(kUnsupportedRegisterClass, static_cast<std::int64_t>(registerClass));
    }
    // The families to avoid; a name the tables lack is none and meets no pool register.
    std::array<AReg, 16> inPlace{};
    std::vector<AReg> more;
    const std::size_t count = excluded.size();
    for (std::size_t i = 0; i < count; ++i) {
      const AReg family = model::Family(toAArch64Register(excluded[i]));
      if (i < inPlace.size()) {
        inPlace[i] = family;
      } else {
        more.push_back(family);
      }
    }
    auto avoided = [&](AReg family) {
      // Bounded by both the count and the array size, so unused entries of the array are never
      // compared.
      for (std::size_t i = 0; i < count && i < inPlace.size(); ++i) {
        if (inPlace[i] == family) return true;
      }
      for (AReg other : more) {
        if (other == family) return true;
      }
      return false;
    };
    for (AReg candidate : pool) {
      const AReg family = model::Family(candidate);
      if (avoided(family)) continue;
      const AReg sized = model::WithSize(family, static_cast<model::OperandSize>(size));
      // WithSize leaves a register without that view as it is.
      if (model::BitSize(sized) != std::optional<model::OperandSize>(static_cast<model::OperandSize>(size))) break;
      return toBackendRegister(sized);
    }
    // Reached when every candidate was excluded or the width does not exist; the message lists
    // size, class and exclusions.
    RaiseSelectorFailure(kNoScratchRegister, String(size), static_cast<std::int64_t>(registerClass),
                         ExcludedText(excluded));
  }

  std::pair<Register, Register> AcquireScratchRegisterPair(OperandSize size, RegisterClass registerClass) override {
    return AcquireScratchRegisterPairExcluding(size, registerClass, {});
  }

  // The first register joins a copy of the exclusions before the second request; otherwise both
  // halves would be the same register.
  std::pair<Register, Register> AcquireScratchRegisterPairExcluding(OperandSize size, RegisterClass registerClass,
                                                                    const std::vector<Register>& excluded) override {
    Register first = AcquireScratchRegisterExcluding(size, registerClass, excluded);
    std::vector<Register> more = excluded;
    more.push_back(first);
    return {first, AcquireScratchRegisterExcluding(size, registerClass, more)};
  }

 private:
  // The order is the order of preference, as the search starts at the front each time.
  std::vector<AReg> pool_;
};

}  // namespace

// Keeps the order of the names, which thereby decides which register is handed out first.
std::unique_ptr<ScratchSupplier> NewScratchSupplier(const std::vector<std::string>& names) {
  std::vector<AReg> pool;
  pool.reserve(names.size());
  for (const std::string& name : names) pool.push_back(model::RegisterFromString(name));
  return std::make_unique<scratchSupplier>(std::move(pool));
}

reservingScratchSupplier::reservingScratchSupplier(ScratchSupplier& inner, AReg reserved)
    : inner_(inner), reserved_(toBackendRegister(reserved)) {}

// A plain request must become an excluding one here, or the inner supplier could answer with the
// reserved register.
Register reservingScratchSupplier::AcquireScratchRegister(OperandSize size, RegisterClass registerClass) {
  return inner_.AcquireScratchRegisterExcluding(size, registerClass, {reserved_});
}

Register reservingScratchSupplier::AcquireScratchRegisterExcluding(OperandSize size, RegisterClass registerClass,
                                                                   const std::vector<Register>& excluded) {
  return inner_.AcquireScratchRegisterExcluding(size, registerClass, With(excluded));
}

std::pair<Register, Register> reservingScratchSupplier::AcquireScratchRegisterPair(OperandSize size,
                                                                                   RegisterClass registerClass) {
  return inner_.AcquireScratchRegisterPairExcluding(size, registerClass, {reserved_});
}

std::pair<Register, Register> reservingScratchSupplier::AcquireScratchRegisterPairExcluding(
    OperandSize size, RegisterClass registerClass, const std::vector<Register>& excluded) {
  return inner_.AcquireScratchRegisterPairExcluding(size, registerClass, With(excluded));
}

// Takes the list by value, so the caller's own list stays unchanged. A register already in it may
// appear twice, which the search tolerates.
std::vector<Register> reservingScratchSupplier::With(std::vector<Register> excluded) const {
  excluded.push_back(reserved_);
  return excluded;
}

// The reservation covers the whole family, so a 32-bit request does not yield w10 either.
std::unique_ptr<ScratchSupplier> NewDepthReservingScratchSupplier(ScratchSupplier& inner) {
  return std::make_unique<reservingScratchSupplier>(inner, AReg::X10);
}

}  // namespace holvet::emitter::backend::aarch64
