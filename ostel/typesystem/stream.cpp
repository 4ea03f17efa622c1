/*
 * Describes, compares and creates stream types; size and alignment are those of an ABI pointer,
 * whatever the element type.
 */
#include "ostel/typesystem/stream.h"

#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

std::string streamTypeDescriptor::String() const {
  std::string out = "stream of " + ElementType_->String();
  if (FailsDomain_) out += " fails " + FailsDomain_->String();
  return out;
}

bool streamTypeDescriptor::Equal(const TypeDescriptor* other) const {
  if (other == this) return true;
  // A null or a descriptor of another class gives null here and compares unequal.
  const auto* s = dynamic_cast<const streamTypeDescriptor*>(other);
  if (!s || !ElementType_->Equal(s->ElementType_)) return false;
  // With a failure domain missing on either side, the streams are equal only if both lack one, and
  // the Equal call below never meets a null.
  if (!FailsDomain_ || !s->FailsDomain_) return FailsDomain_ == nullptr && s->FailsDomain_ == nullptr;
  return FailsDomain_->Equal(s->FailsDomain_);
}

const StreamTypeDescriptor* NewFailingStreamTypeDescriptor(TypeArena& arena, const TypeDescriptor* element,
                                                           const TypeDescriptor* failsDomain, DataTypeOrigin origin,
                                                           const AbiPtr& abi) {
  const auto& target = RequireAbi(abi);
  return arena.Make<streamTypeDescriptor>(element, failsDomain, origin, target.PointerSize(),
                                          target.PointerAlignment());
}

}  // namespace ostel::typesystem
