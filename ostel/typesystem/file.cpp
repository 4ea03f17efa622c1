/*
 * Makes file descriptors that take their size and alignment from the ABI's pointer, and compares
 * them by name and element type.
 */
#include "ostel/typesystem/file.h"

#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

bool fileTypeDescriptor::Equal(const TypeDescriptor* other) const {
  if (other == this) return true;
  const auto* f = dynamic_cast<const fileTypeDescriptor*>(other);
  // Elements are compared with Equal, so separately made but equal element types match. Origin and
  // size are not compared.
  return f != nullptr && f->FileName_ == FileName_ && ElementType_->Equal(f->ElementType_);
}

const FileTypeDescriptor* NewFileTypeDescriptor(TypeArena& arena, std::string name, const TypeDescriptor* element,
                                                DataTypeOrigin origin, const AbiPtr& abi) {
  const auto& target = RequireAbi(abi);
  return arena.Make<fileTypeDescriptor>(std::move(name), element, origin, target.PointerSize(),
                                        target.PointerAlignment());
}

}  // namespace ostel::typesystem
