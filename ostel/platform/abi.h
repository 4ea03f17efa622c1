// The calling conventions and data layouts of the supported ABIs (System V AMD64 on x86-64 and
// AAPCS64 on AArch64): sizes and alignments of the built-in data types, the registers that carry
// parameters and results, the saved-register sets and the special registers.
//
// Registers are named by their assembler names; a register's narrower views ("eax" of "rax",
// "w0" of "x0") are separate names. The data type names are those of the built-in scalar and
// string types: "int64", "int32", "int16", "int8", "float64", "float32", "uint64", "uint32",
// "uint16", "uint8", "bool", "unicode", "string", "stringpart".
//
// Asking about a data type or a register index the ABI has no entry for is a compiler bug and
// raises a Panic of component platform (codes 302 and 303).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostel/platform/platform.h"

namespace ostel::platform {

class Abi {
 public:
  virtual ~Abi() = default;

  // The caller-saved register names, sorted in ascending byte order.
  virtual std::vector<std::string> CallerSavedRegisters() const = 0;
  virtual const std::vector<std::string>& FloatingPointParameterRegisters() const = 0;
  virtual const std::vector<std::string>& FloatingPointReturnRegisters() const = 0;
  virtual const std::string& FramePointerRegister() const = 0;
  virtual const std::vector<std::string>& GeneralPurposeParameterRegisters() const = 0;
  virtual const std::vector<std::string>& GeneralPurposeReturnRegisters() const = 0;
  // The register that carries the address of a result returned through memory.
  virtual const std::string& HiddenReturnRegister() const = 0;
  virtual bool IsCalleeSavedRegister(std::string_view reg) const = 0;
  virtual bool IsCallerSavedRegister(std::string_view reg) const = 0;
  virtual ApplicationBinaryInterface Kind() const = 0;
  virtual std::int64_t MaximumAlignment() const = 0;
  virtual const std::string& Name() const = 0;
  // The index-th parameter register of the data type's class.
  virtual const std::string& ParameterRegister(std::string_view dataType, int index) const = 0;
  // The lengths of the general-purpose and the floating-point parameter register lists.
  virtual std::pair<int, int> ParameterRegistersCount() const = 0;
  virtual std::int64_t PointerAlignment() const = 0;
  // The index-th general-purpose parameter register.
  virtual const std::string& PointerParameterRegister(int index) const = 0;
  virtual const std::string& PointerReturnRegister() const = 0;
  virtual std::int64_t PointerSize() const = 0;
  // True when a result of the size (in bytes) is returned through the hidden-result register.
  virtual bool RequiresHiddenReturn(std::int64_t size) const = 0;
  // The registers of a result of the data type.
  virtual const std::vector<std::string>& ReturnRegisters(std::string_view dataType) const = 0;
  virtual std::int64_t StackAlignment() const = 0;
  virtual std::int64_t StackElementSize() const = 0;
  virtual const std::string& StackPointerRegister() const = 0;
  virtual std::int64_t TypeAlignment(std::string_view dataType) const = 0;
  virtual std::int64_t TypeSize(std::string_view dataType) const = 0;
};

// The ABI of the kind; kind 0, or a kind without a specification, raises a Panic (code 301).
// The result is immutable and may be shared by all threads.
std::shared_ptr<const Abi> NewAbi(ApplicationBinaryInterface kind);

}  // namespace ostel::platform
