// The value form of an array constant: what a typed array constant's symbol holds, and what the
// contract writer recognises and leaves out.
#pragma once

#include <any>
#include <vector>

namespace ostel::typesystem {

// The element values of an array constant, in order (each a scalar value, a text or an array
// constant of its own).
struct ArrayConstantValue {
  std::vector<std::any> Elements;
};

}  // namespace ostel::typesystem
