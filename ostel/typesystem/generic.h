// Generic type parameters and the walks over types that generic code needs: whether a type still
// contains parameters, whether it mentions a given one, matching a generic pattern against a
// concrete type (the bindings from which type arguments are inferred), and substituting bound
// parameters into a type.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A type parameter; its capabilities are its constraint, the bits an argument must have.
const GenericTypeDescriptor* NewGenericTypeDescriptor(TypeArena& arena, std::string parameterName,
                                                      DataTypeCapability constraint, DataTypeOrigin origin);

// One result of matching: the type bound to a parameter (a value argument for a value
// parameter) and the parameter's constraint (0 for value parameters).
struct TypeArgumentBinding {
  std::string ParameterName;
  const TypeDescriptor* Concrete = nullptr;
  DataTypeCapability Constraint = DataTypeCapability::None;
};

// What substitution puts in place of each parameter, by parameter name.
using TypeBindings = std::map<std::string, const TypeDescriptor*>;

// Types are walked through their components; a type met again under the same name is not
// walked twice, so self-referring types end.
bool ContainsGenericParameter(const TypeDescriptor* t);
// Also true for an array whose value-sourced dimension names the parameter.
bool MentionsGenericParameter(const TypeDescriptor* t, const std::string& parameterName);

// Unifies the pattern with the concrete type and lists the bindings found, in the order met.
// Bindings are neither merged nor checked against each other: a parameter may be bound more
// than once, also to different types; the caller decides. A pair of pattern and concrete type
// met again adds nothing, so self-referring types end. Value arguments and parameters made for
// value-sourced dimensions go to the arena.
std::vector<TypeArgumentBinding> MatchTypeArguments(TypeArena& arena, const TypeDescriptor* pattern,
                                                    const TypeDescriptor* concrete);

// t with every bound parameter replaced, rebuilt where something changed; an unchanged type
// is never copied.
const TypeDescriptor* SubstituteTypeArguments(TypeArena& arena, const TypeDescriptor* t, const TypeBindings& bindings);

}  // namespace ostel::typesystem
