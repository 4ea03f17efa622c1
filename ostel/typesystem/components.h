// The uniform view of a type as an ordered list of component types, the rebuild of a type from a
// changed list, template instantiation, and the storage-overlap test.
//
// Composite kinds and their components, in order: pointer (value type); structure, array, set
// and file (the template's type arguments, then the field types or the element type); dynamic
// array (element); conformant array (element, bound type); stream (element, then the failure
// domain when it has one); tracked (inner type). Every other kind is a leaf.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"

namespace ostel::typesystem {

// The components of t, how many of them lead as type arguments, and true. A missing type and a
// leaf give none; a kind outside the vocabulary (or a composite record that offers no view of
// its kind) gives false.
std::tuple<std::vector<const TypeDescriptor*>, std::int64_t, bool> componentsOf(const TypeDescriptor* t);

// componentsOf without a list of its own: appends t's components to out, sets typeArguments to
// how many of the appended lead as type arguments, and gives the same truth value (out keeps
// what it had when the answer is false).
bool appendComponents(const TypeDescriptor* t, std::vector<const TypeDescriptor*>& out, std::int64_t& typeArguments);

// A new descriptor like t over the given components (in the order componentsOf lists them; a
// missing component stands as unknown), and true; t and false for a leaf or when the new
// components do not make a valid type of t's kind. A rebuilt tracked type is laid out again
// for the ABI it was made with.
std::pair<const TypeDescriptor*, bool> rebuiltWithComponents(TypeArena& arena, const TypeDescriptor* t,
                                                             const std::vector<const TypeDescriptor*>& components);

// The instance of a structure, array, set or file template for the bindings of its parameters
// (a type, or a value argument for a value parameter), named instanceName, and true. For other
// kinds, the template with the bindings substituted when it is a parameter or composite.
std::pair<const TypeDescriptor*, bool> InstantiateTypeTemplate(TypeArena& arena, const TypeDescriptor* templateType,
                                                               const std::string& templateName,
                                                               const std::string& instanceName,
                                                               const std::vector<const TypeDescriptor*>& typeArguments,
                                                               const TypeBindings& bindings, const AbiPtr& abi);

// Drops the spelled name of a settled array (no parameter left, every dimension fixed, not an
// instance name), so that its shape names it. Anything else is left alone.
void ShedSettledShapeSpelling(const TypeDescriptor* array);

// Whether a value of one type may lie inside a value of the other. What pointers and dynamic
// arrays refer to lies elsewhere.
bool TypeMayOverlapStorage(const TypeDescriptor* a, const TypeDescriptor* b);

// The template name, "__", and the names of the arguments joined by "__" (pair__int32__4).
std::string instantiatedNameOver(const std::string& templateName, const std::vector<const TypeDescriptor*>& arguments);

}  // namespace ostel::typesystem
