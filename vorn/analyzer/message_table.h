// The analyzer's message table, defined once: one row per message code with its text. Codes
// 5001-5545 with thirteen gaps; the rows of codes the analyzer no longer or never raises stay, so
// the code set is stable for the error reports and tools that read it.
#pragma once

// clang-format off
#define VORN_ANALYZER_MESSAGES(X) \
  X(5001, "semantic analyzer is in an undefined state and cannot continue analyzing") \
  X(5002, "static analyzer is in an undefined state and cannot continue analyzing") \
  X(5003, "constant folding is in an undefined state and cannot continue processing") \
  X(5004, "type coercion pass is in an invalid state and cannot continue processing") \
  X(5005, "lowering pass is in an invalid state and cannot continue processing") \
  X(5006, "lowering rewrite failed: expression '%v' has no parent node") \
  X(5007, "lowering rewrite failed: parent '%v' could not replace child '%v' with '%v'") \
  X(5008, "lowering invariant violated: field selection rewrite requires field payload, found %v") \
  X(5009, "unused: the analyzer raises no diagnostic with this code") \
  X(5010, "the program declares more than %v error domains of its own: a failure word carries the domain in 15 bits, and the ids from 16384 on belong to library contracts") \
  X(5011, "unused: the analyzer raises no diagnostic with this code") \
  X(5012, "identifier usage validation traversal failed") \
  X(5013, "uninitialized pointers validation traversal failed") \
  X(5014, "constant declaration traversal failed") \
  X(5015, "stack underflow in expression evaluation: %v") \
  X(5016, "unrecognized symbol kind: %v") \
  X(5017, "unrecognized expression kind: %v") \
  X(5018, "identifier not found: %v") \
  X(5019, "%v identifier already declared: %v") \
  X(5020, "namespace not found: %v") \
  X(5021, "no declarations found in namespace '%v' for identifier: %v — a library exports only its 'exp'-marked declarations, so a name that exists in its source may still be private") \
  X(5022, "no declarations found in namespace '%v' for wildcard identifier") \
  X(5023, "cannot self-import from the current namespace: %v") \
  X(5024, "wildcard import declaration from namespace '%v' cannot have an alias: %v") \
  X(5025, "unused: the analyzer raises no diagnostic with this code") \
  X(5026, "failed to import declarations from namespace '%v': %v") \
  X(5027, "unused: the analyzer raises no diagnostic with this code") \
  X(5028, "imported declaration from namespace '%v' as identifier '%v' has unsupported declaration kind: %v") \
  X(5029, "imported declaration from namespace '%v' as identifier '%v' has invalid data type: %v") \
  X(5030, "imported declaration from namespace '%v' as identifier '%v' has mismatching type contract for '%v' (expected fingerprint %v, got %v)") \
  X(5031, "constant data type not found: %v") \
  X(5032, "data type definition not found: %v") \
  X(5033, "data type definition cannot be resolved: %v") \
  X(5034, "record field data type not found: %v") \
  X(5035, "record field identifier already declared: %v") \
  X(5036, "record type expression requires data type declaration parent, found %v") \
  X(5037, "array type expression requires data type declaration parent, found %v") \
  X(5038, "array element data type not found: %v") \
  X(5039, "array index data type not found: %v") \
  X(5040, "array index data type must be ordinal: %v") \
  X(5041, "array index data type must have a finite ordinal domain: %v") \
  X(5042, "array index data type must use one integral or logical ordinal storage representation: %v") \
  X(5043, "array bound expression must be constant at compile time: %v") \
  X(5044, "array bound expression evaluation failed for %v: %v") \
  X(5045, "array bound expression must evaluate to an ordinal value: %v (type %v)") \
  X(5046, "array bound expressions must belong to one compatible ordinal family: %v and %v") \
  X(5047, "array bound interval cannot be represented in the current dimension model: %v..%v") \
  X(5048, "array type exceeds the maximum representable static object size of %v bytes: %v") \
  X(5049, "set element data type not found: %v") \
  X(5050, "set element data type must be ordinal: %v") \
  X(5051, "set element data type must have a finite ordinal domain: %v") \
  X(5052, "bit-sequence-backed type exceeds the maximum representable static object size of %v bytes: %v") \
  X(5053, "set element data type must use one integral or logical ordinal storage representation: %v") \
  X(5054, "set type expression requires data type declaration parent, found %v") \
  X(5055, "set constructor element expression must evaluate to an ordinal value: %v (type %v)") \
  X(5056, "set constructor element expression evaluation failed for %v: %v") \
  X(5057, "set constructor element expressions must have compatible ordinal types: %v and %v") \
  X(5058, "set constructor range bounds must have compatible ordinal types: %v and %v") \
  X(5059, "set constructor range has invalid bounds: %v..%v") \
  X(5060, "set constructor element expression type %v is incompatible with set element type %v") \
  X(5061, "set constructor element value %v is outside set domain %v..%v") \
  X(5062, "set constructor element type must have a finite ordinal domain: %v") \
  X(5063, "subrange type expression requires data type declaration parent, found %v") \
  X(5064, "subrange bound expression must be constant at compile time: %v") \
  X(5065, "subrange bound expression evaluation failed for %v: %v") \
  X(5066, "subrange bound expression must evaluate to an ordinal value: %v (type %v)") \
  X(5067, "subrange bound expressions must have compatible ordinal types: %v and %v") \
  X(5068, "subrange type expression has invalid bounds: %v..%v") \
  X(5069, "enum type expression requires data type declaration parent, found %v") \
  X(5070, "enum type expression has no literals: %v") \
  X(5071, "enum literal identifier already declared: %v (first occurrence index %v)") \
  X(5072, "failed to register enum literal declarations for type %v: %v") \
  X(5073, "file type expression requires data type declaration parent, found %v") \
  X(5074, "file element data type not found: %v") \
  X(5075, "variable data type not found: %v") \
  X(5076, "literal data type or value cannot be inferred: %v") \
  X(5077, "literal value %v is not representable for data type %v") \
  X(5078, "constant data type cannot be inferred: %v") \
  X(5079, "constant expression must be constant at compile time: %v") \
  X(5080, "constant expression evaluation failed for %v: %v") \
  X(5081, "invalid constant expression evaluation result: %v") \
  X(5082, "invalid constant expression evaluation data type: %v") \
  X(5083, "unused: the analyzer raises no diagnostic with this code") \
  X(5084, "unused: the analyzer raises no diagnostic with this code") \
  X(5085, "unused: the analyzer raises no diagnostic with this code") \
  X(5086, "unused: the analyzer raises no diagnostic with this code") \
  X(5087, "unused: the analyzer raises no diagnostic with this code") \
  X(5088, "imported identifier cannot use built-in reserved name: %v") \
  X(5089, "constant identifier cannot use built-in reserved name: %v") \
  X(5090, "parameter identifier cannot use built-in reserved name: %v") \
  X(5091, "variable identifier cannot use built-in reserved name: %v") \
  X(5092, "function identifier cannot use built-in reserved name: %v") \
  X(5093, "procedure identifier cannot use built-in reserved name: %v") \
  X(5094, "function return data type not found: %v") \
  X(5095, "function parameter data type not found: %v") \
  X(5096, "procedure parameter data type not found: %v") \
  X(5097, "parameter '%v' with passing mode '%v' must have a pointer or plain data type") \
  X(5098, "direct pointer-to-pointer data types are not supported") \
  X(5099, "unexpected constant identifier use of %v, found unsupported use as '%v'") \
  X(5100, "unexpected parameter identifier use of %v, found unsupported use as '%v'") \
  X(5101, "unexpected variable identifier use of %v, found unsupported use as '%v'") \
  X(5102, "unexpected signature identifier use of %v, found unsupported use as '%v'") \
  X(5103, "'%v' names %v here and cannot stand as a value: a routine is called with its argument list, never read by name — if a variable of this name lives in an outer scope, this declaration shadows it, so rename whichever one you did not mean") \
  X(5104, "'%v' names %v here and cannot stand as a value: a routine is invoked, never read as a variable — if a variable of this name lives in an outer scope, this declaration shadows it, so rename whichever one you did not mean") \
  X(5105, "unexpected data type identifier use of %v, found unsupported use as '%v'") \
  X(5106, "constant declared but not used: %v") \
  X(5107, "variable declared but not used: %v") \
  X(5108, "the parameter '%v' is never read in this body — a shape kept deliberately for a uniform family is fine as it stands; a parameter meant to carry input deserves a look") \
  X(5109, "function declared but not used: %v") \
  X(5110, "procedure declared but not used: %v") \
  X(5111, "data type declared but not used: %v") \
  X(5112, "incompatible data types in arithmetic operation '%v': %v and %v") \
  X(5113, "data type '%v' cannot be used in arithmetic operation '%v' (requires %v)") \
  X(5114, "data type '%v' cannot be used in unary arithmetic operation '%v' (requires %v)") \
  X(5115, "incompatible data types in comparison operation '%v': %v and %v") \
  X(5116, "data type '%v' cannot be used in comparison operation '%v' (requires %v)") \
  X(5117, "incompatible data types in logical operation '%v': %v and %v") \
  X(5118, "data type '%v' cannot be used in logical operation '%v' (requires %v)") \
  X(5119, "data type '%v' cannot be used in memory operation '%v' (requires %v)") \
  X(5120, "memory operation '%v' requires an identifier or field selection operand, found %v") \
  X(5121, "memory operation '%v' requires a parameter or variable operand, found %v") \
  X(5122, "data type '%v' cannot be used in selection operation '%v' (requires %v)") \
  X(5123, "field '%v' not found in structure data type %v") \
  X(5124, "index arity mismatch in selection operation '%v' on data type '%v': expected %v indices, got %v") \
  X(5125, "index expression at position %v in selection operation '%v' must be ordinal/integer compatible, found %v") \
  X(5126, "index expression at position %v in selection operation '%v' must use one integral or logical ordinal storage representation, found %v") \
  X(5127, "index expression at position %v in selection operation '%v' has incompatible ordinal type '%v' for array index type '%v'") \
  X(5128, "constant index expression at position %v in selection operation '%v' has value '%v' outside array index domain '%v'") \
  X(5129, "index expression at position %v in multidimensional selection operation '%v' must have one ordinal linearization type, found %v") \
  X(5130, "index expression at position %v in multidimensional selection operation '%v' cannot be losslessly normalized to 64-bit signed index arithmetic, found %v") \
  X(5131, "multidimensional index linearization in selection operation '%v' may overflow 64-bit signed index arithmetic for array data type '%v'") \
  X(5132, "memory operation '%v' cannot use system parameter as operand: %v") \
  X(5133, "memory operation '%v' cannot use system variable as operand: %v") \
  X(5134, "cannot take address of constant parameter to prevent pointer aliasing: '%v' with passing mode '%v'") \
  X(5135, "cannot take address of for-statement control variable: '%v'") \
  X(5136, "unused: the analyzer raises no diagnostic with this code") \
  X(5137, "invalid target type operand in conversion operation '%v', found %v") \
  X(5138, "data type '%v' cannot be used in conversion operation '%v' (requires %v)") \
  X(5139, "cannot cast from or to pointer data type %v: pointer casts violate memory safety") \
  X(5140, "cannot cast from or to structure data type %v: structure casts violate memory safety") \
  X(5141, "cannot cast from or to function data type %v: function casts violate memory safety") \
  X(5142, "redundant cast to same data type is not allowed %v: unnecessary casts may hide bugs") \
  X(5143, "incompatible data types in assignment to %v: %v to %v") \
  X(5144, "the left side of an assignment statement must be an identifier use, a field selection, or a dereference operation wrapping either, found %v") \
  X(5145, "left side of an assignment must resolve to a parameter or variable (identifier use or field selection), optionally wrapped in a dereference operation, found %v: %v") \
  X(5146, "left side of an assignment cannot be a constant parameter: '%v' with passing mode '%v'") \
  X(5147, "left side of an assignment cannot be a for-statement control variable: '%v'") \
  X(5148, "right side of an assignment cannot be a constant parameter to prevent pointer aliasing: '%v' with passing mode '%v'") \
  X(5149, "cannot pass constant parameter '%v' with passing mode '%v' to non-constant parameter at position %v with passing mode '%v' in call to %v") \
  X(5150, "cannot return pointer to local variable '%v': only heap-origin pointers, pointer parameters, or lexical parent-scope variables are allowed") \
  X(5151, "assignment threatens protected declaration '%v': protected declarations cannot be written in this scope") \
  X(5152, "address-taking threatens protected declaration '%v': protected declarations cannot escape by address in this scope") \
  X(5153, "call to %v threatens protected declaration '%v' via parameter %v with passing mode '%v'") \
  X(5154, "for statement control variable must be a local variable declared in the closest containing declaration scope: %v") \
  X(5155, "for statement control variable cannot be the function return variable: %v") \
  X(5156, "for statement control variable cannot be a system variable: %v") \
  X(5157, "for statement control variable requires a supported ordinal data type, found %v") \
  X(5158, "initial for-statement bound for control variable '%v' has incompatible data type: expected %v, got %v") \
  X(5159, "final for-statement bound for control variable '%v' has incompatible data type: expected %v, got %v") \
  X(5160, "for statement control variable '%v' is already protected in the current lexical scope") \
  X(5161, "case statement selector requires an ordinal or bitset data type, found %v") \
  X(5162, "case statement label must be constant at compile time: %v") \
  X(5163, "case statement label evaluation failed for %v: %v") \
  X(5164, "case statement label must evaluate to an ordinal value: %v (type %v)") \
  X(5165, "case statement label for selector type %v has incompatible data type: %v") \
  X(5166, "case statement has duplicate label value %v (first occurrence index %v)") \
  X(5167, "identifier with pointer data type is used before its initialization: %v") \
  X(5168, "function return variable with pointer data type is uninitialized: %v") \
  X(5169, "expected function data type in call to %v, found %v") \
  X(5170, "unused: the analyzer raises no diagnostic with this code") \
  X(5171, "statement condition requires boolean data type, found %v") \
  X(5172, "unary operation traversal failed") \
  X(5173, "arithmetic operation traversal failed") \
  X(5174, "comparison operation traversal failed") \
  X(5175, "logical operation traversal failed") \
  X(5176, "unary logical operation traversal failed") \
  X(5177, "conversion operation traversal failed") \
  X(5178, "parameter and argument count mismatch in call to %v: expected %v, got %v") \
  X(5179, "parameter and argument count mismatch in variadic call to %v: expected at least %v, got %v") \
  X(5180, "incompatible parameter and argument data types at position %v in call to %v: expected %v, got %v") \
  X(5181, "unexpected format string mode in library declarations %v: %v") \
  X(5182, "format string must be a constant or literal string expression in call to %v: %v") \
  X(5183, "format string parameter count mismatch: expected %v format specifiers, got %v arguments") \
  X(5184, "format string validation error: %v") \
  X(5186, "tracked signature declaration not found in global registry: '%v' in namespace '%v'") \
  X(5187, "invalid declaration resolution-state transition for '%v' (%v): %v -> %v") \
  X(5188, "internal analyzer invariant violated: declaration '%v' (%v) remained in state %v at static deep pass") \
  X(5189, "array type expression has invalid bounds at position %v: %v..%v") \
  X(5190, "dispose statement requires a pointer expression, but found data type '%v'") \
  X(5191, "dispose statement cannot release a foreign pointer of data type '%v': a pointer allocated by the C side is released by C, never disposed in Vorn") \
  X(5192, "defer statement must be placed unconditionally in the body of its function, but found it inside one '%v'") \
  X(5193, "deferred statement cannot contain a leave statement") \
  X(5194, "deferred statement cannot contain another defer statement") \
  X(5195, "'until' must name a lexically enclosing function, but '%v' does not enclose this site") \
  X(5196, "'until %v' names the current function, which a bare allocation without 'until' already binds; drop the 'until'") \
  X(5197, "a deferred statement with an 'until' owner must be a dispose statement") \
  X(5198, "deferred statement cannot assign the function result variable '%v'") \
  X(5199, "cannot store a 'borrowed pointer' value into the owning pointer field or element '%v': an embedded pointer is owned by construction and its owner's drain would release the borrowed cell — mark the field 'borrowed pointer' to borrow, or store an owned pointer") \
  X(5200, "dispose statement cannot release a 'borrowed pointer' value of data type '%v': a borrow is owned elsewhere (a container, the program, or another scope), which releases it — dispose the owning pointer instead") \
  X(5201, "allocation of dynamic array '%v' requires a 'reserve N' element count") \
  X(5202, "'reserve' applies only to a dynamic array allocation, but the allocated data type '%v' is not a dynamic array") \
  X(5203, "'reserve' element count must be an integer, found '%v'") \
  X(5204, "unused: the analyzer raises no diagnostic with this code") \
  X(5205, "unused: the analyzer raises no diagnostic with this code") \
  X(5206, "parameter '%v' has the function-local type '%v', which a caller cannot name; a parameter type must be declared outside the function") \
  X(5207, "return type '%v' is a function-local type, which a caller cannot name; a return type must be declared outside the function") \
  X(5208, "type parameter '%v' is inferred as both '%v' and '%v' in this generic call; one type parameter cannot bind two different types") \
  X(5209, "type argument for type parameter '%v' cannot be inferred from the arguments of generic call '%v'; a type parameter must appear in a parameter type to be inferred, or the call must write its type arguments out, as in '%v of int64 (...)'") \
  X(5210, "type argument '%v' for type parameter '%v' does not satisfy its constraint (requires %v)") \
  X(5212, "unknown capability '%v' in the constraint of type parameter '%v'; a constraint is one of: numeric, ordered, equality, logical, integral, fractional, dereferenceable, addressable, plain, convertible, negatable, ordinal, bits") \
  X(5216, "cannot pass a borrowed pointer value to the owning parameter at position %v of '%v': a parameter borrows by default and the borrow is owned elsewhere, so transferring it would hand over ownership the caller does not hold — pass an owned pointer, or make the parameter borrow by dropping 'owning'") \
  X(5217, "cannot return a borrowed pointer value as an owning return: an owning return type gives ownership to the caller, but the borrow is owned elsewhere, so returning it would hand over ownership the function does not hold — return an owned pointer, or declare the result 'borrowed pointer' to return a borrow") \
  X(5218, "record type exceeds the maximum representable static object size of %v bytes: %v") \
  X(5219, "capability '%v' cannot constrain the type parameter '%v': it describes a type's structure rather than an operation, so it is interface-like and Vorn, which is not object-oriented, does not allow it as a constraint; a constraint is one of: numeric, ordered, equality, logical, integral, fractional, dereferenceable, addressable, plain, convertible, negatable, ordinal, bits") \
  X(5220, "invalid argument data type at position %v in call to %v: expected %v, got %v") \
  X(5221, "no argument rule is registered for intrinsic kind '%v'") \
  X(5223, "a stringbuffer cannot be %v yet: a builder is built in place through a pointer") \
  X(5225, "a string element cannot be assigned: a string value is immutable, so '%v[...]' is read-only — build changing text in a stringbuffer and materialize it with ToString") \
  X(5226, "'next' advances a loop iteration, so it requires an enclosing for, while, or repeat statement") \
  X(5227, "no enclosing loop is named '%v': a loop name can only be targeted from inside the loop it names") \
  X(5228, "loop name '%v' is already carried by an enclosing loop, so a target spelling it would be ambiguous") \
  X(5229, "'%v' cannot name a loop: the word introduces a statement of the leave family and a loop of this name could never be targeted") \
  X(5230, "loop name cannot use built-in reserved name: %v") \
  X(5231, "the initializer of program-level variable '%v' must be a constant expression: program-level state is materialized before the body runs, so there is no earlier moment for run-time code") \
  X(5232, "the initializer of '%v' reads '%v' before that variable has received a value: an initializer may only read variables declared before its own") \
  X(5233, "constant value %v is outside the domain %v..%v of '%v'") \
  X(5234, "shift count %v is outside 0..%v, the bit positions of '%v'") \
  X(5235, "bitset type expression requires data type declaration parent, found %v") \
  X(5236, "bitset width expression must be constant at compile time: %v") \
  X(5237, "bitset width expression evaluation failed for %v: %v") \
  X(5238, "bitset width expression must evaluate to an ordinal value: %v (type %v)") \
  X(5239, "bitset width must be a positive number of bits, got %v") \
  X(5240, "bitset constructor position must evaluate to an ordinal value: %v (type %v)") \
  X(5241, "bitset constructor position must be constant at compile time: %v") \
  X(5242, "bitset constructor position evaluation failed for %v: %v") \
  X(5243, "bitset constructor position %v is outside the bit range %v..%v") \
  X(5244, "bitset position %v is outside the bit range %v..%v") \
  X(5245, "a bitset bit has no address, so the address of '%v[...]' cannot be taken: a bit is a value view, read with 'b[i]' and written with 'b[i] := v'") \
  X(5246, "a bitset converts only to or from an unsigned integer (uint8, uint16, uint32, uint64), not %v: a bitset is an unsigned run of bits, so cast through the unsigned type") \
  X(5247, "a bitset of width %v does not convert to or from an integer: no integer holds more than 64 bits, so only a bitset up to 64 bits wide converts") \
  X(5248, "converting %v to %v loses bits: only exact-width and widening conversions are allowed, and a slice 'b[lo .. hi]' spells truncation") \
  X(5249, "'%v' has no whole-bitset meaning on %v: 'and', 'or', 'xor', and 'not' combine whole bitsets, while sliding bit positions is a slice's job — shift the integer a bitset converts to instead") \
  X(5250, "a slice 'x[lo .. hi]' reads a closed range of bit positions, which only a bitset carries: %v cannot be sliced") \
  X(5251, "bitset slice bound must evaluate to an ordinal value: %v (type %v)") \
  X(5252, "bitset slice bound must be constant at compile time: %v — the window is part of the slice value's type, so its width and place are static") \
  X(5253, "bitset slice bound evaluation failed for %v: %v") \
  X(5254, "bitset slice bound %v is outside the bit range %v..%v") \
  X(5255, "bitset slice bounds %v..%v are reversed: the lower bound must not exceed the upper, and an empty bitset does not exist") \
  X(5256, "a bitset slice has no address, so the address of '%v[lo .. hi]' cannot be taken: a slice is a value window, read as a sub-bitset and stored with 'w[lo .. hi] := v'") \
  X(5257, "a for-in statement iterates a container — a bitset visits its set-bit positions in ascending order, a string its code points, a fixed array, a vector, a matrix, a dynamic array, or a span its elements in index order (a matrix walking its contiguous row-major block), and a generator's stream the values it emits — but the container expression has type: %v") \
  X(5258, "a for-in control variable holds raw bit positions, so '%v' must be a uint64: %v") \
  X(5259, "bitrecord type expression requires data type declaration parent, found %v") \
  X(5260, "bitrecord width expression must be constant at compile time: %v") \
  X(5261, "bitrecord width expression evaluation failed for %v: %v") \
  X(5262, "bitrecord width expression must evaluate to an ordinal value: %v (type %v)") \
  X(5263, "bitrecord width must be a positive number of bits, got %v") \
  X(5264, "bitrecord field identifier already declared: %v") \
  X(5265, "bitrecord field data type not found: %v") \
  X(5266, "a bitrecord field's type must be bool, a subrange, an enum, or a bitset — a type whose values fit a fixed bit window — so field '%v' cannot have type: %v") \
  X(5267, "a bitrecord field stores its values as raw unsigned bits, so a subrange with a negative lower bound cannot type field '%v': %v") \
  X(5268, "the field widths of bitrecord '%v' sum to %v bits, but the declared width is %v: the fields must fill the width exactly, and a hole needs an explicit reserved field") \
  X(5269, "an 'at' pin must be constant at compile time: %v") \
  X(5270, "'at' pin expression evaluation failed for %v: %v") \
  X(5271, "an 'at' pin must evaluate to an ordinal bit offset: %v (type %v)") \
  X(5272, "field '%v' derives at bit offset %v, but its 'at' pin claims %v: the pin verifies the derived layout, it never places a field") \
  X(5273, "a bitrecord field is a bit window without an address of its own, so the address of '%v' cannot be taken: read and assign the field as a value") \
  X(5274, "a bitrecord field is a value window, so a part of field '%v' cannot be assigned in place: read the field, modify the value, and assign the whole field back") \
  X(5275, "a bitrecord converts only to or from an unsigned integer (uint8, uint16, uint32, uint64), not %v: the conversion reads or writes the packed word image") \
  X(5276, "a bitrecord of width %v does not convert to or from an integer: no integer holds more than 64 bits, so only a bitrecord up to 64 bits wide converts") \
  X(5277, "converting %v to %v loses bits: only exact-width and widening conversions are allowed") \
  X(5278, "a masked bit pattern '%v' is a case label, not a value: its don't-care digits only gain meaning against a case selector, so it is legal only as a case label over a bitset or unsigned integer selector") \
  X(5279, "a masked bit pattern cannot label a case over '%v': the don't-care digits select bits, so the selector must be a bitset or an unsigned integer") \
  X(5280, "the masked bit pattern '%v' writes %v digits but the selector '%v' has %v bits") \
  X(5281, "a case label over the bitset selector '%v' must be a constant bitset constructor or a masked bit pattern, found %v") \
  X(5282, "the case label could not be evaluated to a constant bitset value of '%v'") \
  X(5283, "duplicate case label: this pattern repeats the label at index %v, so it can never fire") \
  X(5284, "this case label is fully covered by the label at index %v: the case dispatch takes the first match, so this arm can never fire") \
  X(5285, "the case over '%v' covers %v of the %v values of its domain and has no else: a case must say what happens to every value — cover the domain or add an else") \
  X(5286, "the absolute address of variable '%v' must be a constant expression: the address is compiled into every access, so there is no moment to compute it") \
  X(5287, "the absolute address of variable '%v' must be a positive constant: address zero is reserved so a forgotten address can never silently name it, and a negative value is not an address") \
  X(5288, "the absolute address of variable '%v' must be a multiple of its type's %v-byte size: a memory-mapped register is addressed at its natural alignment, and a misaligned access would not be the single bus access the declaration promises") \
  X(5289, "the type '%v' cannot be pinned to an absolute address: every access of a pinned variable must be one bus access of the type's own width, so only ordinal scalars of 1, 2, 4, or 8 bytes and 64-bit bitrecords can live at one") \
  X(5290, "the address of absolute variable '%v' cannot be taken: a pointer would carry device memory past the declaration's access rules, so the device is reached only through the variable itself") \
  X(5291, "the field '%v' is declared readonly, so it cannot be assigned: the device writes it and the program only reads it — the whole-value store of the enclosing bitrecord remains available") \
  X(5292, "the field '%v' is declared writeclear, so it cannot be read: writing one clears the device's flag and reading it back has no meaning — the whole-value read of the enclosing bitrecord remains available") \
  X(5293, "a for-in control variable over a string holds code points, so '%v' must be a unicode: %v") \
  X(5294, "a for-in control variable holds the container's elements, so '%v' must have the element type '%v': %v") \
  X(5295, "a for-in hands the body its own copy of each element, so the element must be one the language copies silently: an ordinal, a float, a string, or a value owning no heap storage of its own. '%v' owns heap storage, and copying it once per turn would duplicate a backing the loop never asked for — walk this container by index instead, where the program says what it copies") \
  X(5296, "error domain type expression requires data type declaration parent, found %v") \
  X(5297, "error domain type expression has no codes: %v") \
  X(5298, "error code identifier already declared: %v (first occurrence index %v)") \
  X(5299, "failed to register error code declarations for type %v: %v") \
  X(5300, "a case over the error domain '%v' must consume every code or carry an else: %v of %v codes are covered — an unhandled error code is the exact silent gap the failure channel exists to close") \
  X(5301, "'fails' requires an error domain type, but '%v' is %v: declare the domain as 'T = error (A, B, C);' and name it in the signature") \
  X(5302, "'fail' raises on the enclosing function's failure channel, so it requires a signature declaring 'fails': '%v' cannot fail") \
  X(5303, "the raised code must be a code of the enclosing function's fails domain '%v', found: %v") \
  X(5304, "a call to the fallible function '%v' must consume its failure channel: propagate with 'on fail leave', default with 'on fail use <expression>', handle with 'on fail e do <statement>', or discard a procedure's failure with 'on fail continue' — an unconsumed failure cannot exist") \
  X(5305, "'%v' cannot fail, so the call carries no failure channel to consume; remove the consumption clause") \
  X(5306, "'on fail leave' forwards the failure on the enclosing function's own channel, so '%v' must itself declare 'fails'") \
  X(5307, "the failure cannot forward across domains: the callee fails '%v' but the enclosing function fails '%v'; handle and convert explicitly instead") \
  X(5308, "a call to the fallible function '%v' cannot be embedded in an expression: a failed call yields no value to compute with, so the call must be the entire right side of an assignment or a call statement, with its consumption clause behind it") \
  X(5309, "unused: the analyzer raises no diagnostic with this code") \
  X(5310, "RETIRED: the analyzer no longer raises this code") \
  X(5311, "the on-fail binding '%v' must be a variable declared in the enclosing activation: the handler stores the caught error code into it, exactly as a for statement stores into its declared control variable") \
  X(5312, "the on-fail binding '%v' is declared as '%v', but the callee fails '%v': declare the binding with exactly the callee's error domain so the caught code keeps its meaning") \
  X(5313, "a deferred statement cannot raise with 'fail': cleanups run inside the activation's exit sequence, and a raise there would jump into the very sequence it is part of") \
  X(5314, "a deferred statement cannot propagate with 'on fail leave': cleanups run inside the activation's exit sequence, and a forward there would jump into the very sequence it is part of; handle with 'on fail e do' or discard with 'on fail continue' instead") \
  X(5315, "defer requires unconditional placement, but an on-fail handler runs only on the failure path; register the cleanup before the fallible call instead") \
  X(5316, "'schedule' schedules a task, but '%v' is not a task declaration; declare it as 'task %v(...)' or call it instead") \
  X(5317, "the task '%v' cannot be called: a task is scheduled with 'schedule %v(...)' inside a 'concurrent' block and joined by that block's end") \
  X(5318, "task parameter '%v' must be a plain value: task inputs are deep-copied at 'schedule', and only a value whose every byte is the value itself can travel that copy — hand the task a plain handle, and keep pointer or text state in storage the body reaches by name") \
  X(5319, "a generic task must be declared at the program or library root: a specialization of '%v' materializes in the root block, so a nested generic task would be scheduled outside the activation its source declares it in — move the task to the root, or drop its type parameters") \
  X(5320, "in this delivery, 'schedule %v' must appear in the activation that declares the task: the spawn hands the task its parent frame, and only the declaring activation's frame is the task's lexical parent — schedule the task where it is declared, or declare it where it is scheduled") \
  X(5321, "%v may touch %v only in a 'synchronized'-marked statement: the parent's frame is shared with the running tasks, so the access must be spelled 'synchronized' to mark that sharing — unshared locals and functions need no mark") \
  X(5322, "a 'synchronized' statement must not suspend, but '%v' is a suspension point: 'synchronized' promises the statement runs without preemption, and that promise is what lets the same source stay correct when tasks run on more than one core — move the suspending call out of the marked statement") \
  X(5323, "this concurrent block schedules a task that fails '%v', but its failure is never consumed: add an 'on fail e do <statement>' or 'on fail continue' section before the block's 'end', or make the enclosing activation itself 'fails %v' so the failure forwards — an unconsumed child failure is not allowed, exactly as an unconsumed fallible call is not") \
  X(5324, "this concurrent block schedules failing tasks of two different domains, '%v' and '%v': one block latches one failure word, so all the failing tasks it schedules must share a single domain — convert inside a child before it fails if a task must report a different domain") \
  X(5325, "this 'on fail' section has no failing children to consume: it belongs to a concurrent block that schedules at least one task declared 'fails', so either schedule such a task or remove the section") \
  X(5326, "'%v' is valid only in an activation that schedules tasks: it arms or reads that activation's own task scope, and an activation that schedules no task has no scope to arm — schedule a task in this activation, or move the call to the one whose scope you mean") \
  X(5327, "'schedule %v' must stand inside a 'concurrent' block: the block's 'end' is where the tasks it schedules are joined, so a schedule outside one would start work no 'end' waits for — wrap it in 'concurrent … end'") \
  X(5328, "this 'concurrent' block stands inside another one in the same activation: an activation joins one scope, so the inner block's 'end' would drain the outer block's children as well — write the blocks one after another, or move the inner one into a task or procedure of its own, which brings its own scope") \
  X(5329, "a deferred statement must not schedule a task: the cleanups replay at the activation's exit, after its last join, so no 'end' remains that would wait for the scheduled child — schedule inside the block that owns the work, and keep the defer to the cleanup act") \
  X(5330, "a deferred statement must not open a 'concurrent' block: the cleanups replay inside the activation's leave sequence, where the block's join cannot be re-entered — run concurrent work in the body, and keep the defer to the cleanup act") \
  X(5331, "a tensor's element type must be 'float32', 'float64', 'int32', or 'int64' in this delivery, found '%v': the linear-algebra operators and their runtime kernels are defined exactly over these element families") \
  X(5332, "a tensor dimension counts its elements, so its length must be a positive constant, found %v") \
  X(5333, "'%v' adds or subtracts tensors elementwise, so both operands must share one shape: found '%v' and '%v'") \
  X(5334, "the product '%v' requires the left operand's columns to meet the right operand's rows, and a batched pairing's leading axes to agree slice for slice: found '%v' and '%v'") \
  X(5335, "a tensor operation computes in exactly one element type, found '%v' and '%v': convert the odd operand explicitly so no widening hides inside an operator") \
  X(5336, "the operator '%v' has no meaning on '%v' and '%v': tensors define '+', '-' elementwise and '*' as the linear-algebra product — the dot product is the 'Dot' function, a matrix quotient would smuggle a hidden inverse, and a plain storage array joins no algebra") \
  X(5337, "%v may touch %v only in a 'synchronized'-marked statement: while tasks may be running, a global is shared state on every core, so the access must be spelled 'synchronized' to make that sharing visible — outside the shared region no mark is needed") \
  X(5338, "the variable '%v' is touched by a task scheduled in this 'concurrent' block, so its owner too may touch it%v only in a 'synchronized'-marked statement: an unmarked owner access would race the task's locked one — the mark takes the owner's own lock") \
  X(5339, "a 'synchronized' statement must not open a 'concurrent' block: the block's closing 'end' suspends the activation until its tasks finish, and 'synchronized' promises no suspension while the mark is held — run the block outside the mark, and mark the touching statements inside it") \
  X(5340, "a 'synchronized' statement calls '%v', which crosses the C boundary%v: the C side can neither suspend the task nor release the mark, so a slow call stalls every task that needs the same locks — keep boundary calls outside the mark when the invariant allows it") \
  X(5341, "a bare 'address' of '%v' cannot be taken here: the cell is shared while tasks may run, and the raw pointer would outlive the lock that guards each marked touch — bind an 'borrowed pointer' to it inside a 'synchronized' statement for a mark-scoped view, or copy the value out under a mark") \
  X(5342, "the borrow '%v' views shared state and lives only inside the 'synchronized' statement that bound it: %v — rebind it under a new mark, or copy what you need out while the mark is held") \
  X(5343, "case statement range label requires an ordered ordinal selector, found %v") \
  X(5344, "case statement range label is empty: lower bound %v is greater than upper bound %v") \
  X(5345, "case statement label covering %v..%v overlaps an earlier label (first occurrence index %v)") \
  X(5346, "the bound type of the conformant array parameter '%v' must be 'int64', found '%v'") \
  X(5347, "the element type '%v' of the conformant array parameter '%v' is not supported: an element must not own heap backing (a dynamic array or stringbuffer, directly or in a field), because the view borrows the caller's storage without copy semantics") \
  X(5348, "the conformant array parameter '%v' admits only element indexing and its declared bound names") \
  X(5349, "the argument for the conformant array parameter '%v' must be a fixed-array variable or another conformant parameter — or a call answering a fixed-shape array, which the call site homes for the borrow — found %v") \
  X(5350, "the argument type '%v' does not match the conformant array parameter '%v': a fixed array of any rank, read as its contiguous row-major elements, or a one-dimensional dynamic array with element type '%v' is required") \
  X(5351, "the bound '%v' of a conformant array parameter is read-only: it carries the caller array's declared bound") \
  X(5352, "unused: the analyzer raises no diagnostic with this code") \
  X(5353, "the writable view parameter '%v' shares the caller's array, so the call site must spell the sharing: pass 'address %v'") \
  X(5354, "the read-only view '%v' cannot feed a writable view parameter: the borrow it carries was never writable") \
  X(5355, "typed constant '%v' requires a scalar type or a one-dimensional array of integral, unicode, or floating-point elements: %v") \
  X(5356, "typed array constant '%v' declares %v elements but its initializer list carries %v") \
  X(5357, "typed constant value %v is not representable in the declared type: %v") \
  X(5359, "the unit variable '%v' cannot use type '%v': a library's static cell must own no heap backing (no dynamic array, stringbuffer, or string, directly or in a field) until unit finalizers arrive") \
  X(5360, "wide integer width must be a constant expression, got %v") \
  X(5361, "wide integer width expression evaluation failed: %v") \
  X(5362, "wide integer width must be an ordinal value, got %v") \
  X(5363, "a wide integer must be wider than 64 bits, got %v: the widths up to 64 are already served exactly — 'int8'/'int16'/'int32'/'int64' and their unsigned twins for the machine widths, a subrange for any narrower value domain") \
  X(5364, "wide integer width exceeds the static storage limit of %v bytes: %v") \
  X(5365, "wide integer type expression requires data type declaration parent, found %v") \
  X(5366, "a wide integer converts to and from 'int64' or 'uint64' only, not between '%v' and '%v': widen a narrower integer to a 64-bit machine integer first, and spell a width or signedness change inside the wide family through that same bridge") \
  X(5367, "the shift count of the operator '%v' on the wide integer '%v' must be a machine integer, got '%v': a count names a bit position, so it never joins the wide window") \
  X(5368, "the integer literal %v is larger than any machine integer and '%v' does not admit it: give it a wide integer target 'int[N]' or 'uint[N]' whose width holds the value") \
  X(5369, "the generator '%v' cannot be called: a generator is consumed by pulling what it emits, with 'for <name> in %v(...) do'") \
  X(5370, "generator parameter '%v' must be a plain value: a generator's inputs are deep-copied onto its own stack when the instance opens, exactly as a task's are at 'schedule', and only a value whose every byte is the value itself can travel that copy — hand the instance a plain handle, and keep pointer or text state in storage the body reaches by name") \
  X(5373, "'emit' produces the next value of a stream, so it stands only inside a generator body: declare '%v' as a generator, or drop the emit") \
  X(5374, "the emitted value does not fit the declared stream: '%v' emits '%v', but this value is '%v'") \
  X(5375, "a stream of '%v' cannot be walked in this delivery: an element crosses the suspension as one complete store of its declared size, which every scalar and every plain record satisfies — a value carrying a string, a dynamic array, or a pointer does not, because its payload's ownership across the suspension is the open question, and the remaining plain families wait for a real consumer") \
  X(5376, "an 'emit' must not stand inside a 'synchronized' statement: 'emit' produces the next value of a stream by suspending the generator until its puller asks again, and that suspension is exactly what 'synchronized' promises will not happen while the mark is held — move the 'emit' out of the marked statement") \
  X(5377, "the borrowed pointer '%v' cannot be stored into '%v': a borrow may hold the address of a cell a scheduled task reaches, and a cell a task reaches outlives every mark — a task reading that pointer back would dereference shared state through a private root, with no lock held. Bind an 'borrowed pointer' to the pointee inside a 'synchronized' statement for a mark-scoped view, or copy the value out under a mark; a parameter declared 'owning' transfers the cell instead of lending it, and may be stored") \
  X(5378, "the address of '%v' cannot be stored into '%v': the destination is a cell a scheduled task can reach, so the raw pointer parked there becomes every task's unlocked view of what it points at — the statement that stores the pointer ends, the pointer does not, and no mark covers the dereferences that follow. Keep the address in a cell of this activation, which dies with the call and which no task can name, or bind an 'borrowed pointer' to the pointee inside the 'synchronized' statement that touches it, where the binding cannot leave the mark") \
  X(5379, "%v cannot be stored into '%v': it names a cell of this call, so what it points at is this frame, and the frame is gone the moment the call returns — while '%v' outlives the call and keeps the pointer readable afterwards. The next call reuses the frame, so the read that follows returns that call's data instead, and nothing reports it. Keep the pointer in a cell of this call, which dies together with what it points at, or give the pointee a lifetime that matches the destination's by allocating it with 'new' and storing the owned pointer instead") \
  X(5380, "%v cannot be lent to '%v' at parameter %v: that parameter's pointer comes to rest in storage outliving the call, and what this address names is a cell of the call being made, whose frame is gone the moment it returns — so the pointer parked by the callee is read back through a frame the next call has already taken over, and nothing reports the wrong answer that follows. Pass a pointer to a cell that outlives the callee's own store: allocate the pointee with 'new' and lend that, or keep the value in a cell the callee does not park") \
  X(5381, "dispose statement cannot release the borrowed pointer parameter of data type '%v': a parameter only lends its cell unless it is declared 'owning', so the caller still owns this cell and its own release would free it a second time — declare the parameter 'owning pointer' to move the cell and the duty to release it here, or leave the release to the caller that owns it") \
  X(5382, "%v cannot be returned from '%v': what it names is a cell of this very call, and that frame is gone the moment the call returns — so the caller reads the pointer back through a frame the next call has already taken over, and nothing reports the wrong answer that follows. The address is not written here in plain sight: a callee handed it back, either because its result carries the pointer it was lent or because it reached a cell of this activation through the static link. Return a pointer whose pointee outlives this call: allocate the pointee with 'new' and return the owned pointer, or return a pointer the caller itself supplied") \
  X(5383, "'%v' cannot be lent to '%v' at parameter %v: that parameter's pointer comes to rest in storage outliving the call, and this body releases the cell it names — so the reference the callee kept points at a released cell from the dispose onward, and a read through it returns whatever the next allocation put there, with nothing to report the wrong answer. A pointer parameter only lends its cell, and a lend ends with the call, so a callee that keeps it is asking for the cell itself: declare the parameter 'owning pointer' to hand the cell and its release over, or keep the cell alive for as long as the callee keeps its reference") \
  X(5384, "the stream variable '%v' carries scalar or plain-record elements: an element crosses the suspension as one complete store of its declared size, which '%v' — whose payload owns heap cells the store cannot promise across the suspension — does not fit; carry a plain record, or hand elements over by handle") \
  X(5385, "a stream variable is bound by a generator call and by nothing else: a stream names a single live activation, so copying it into '%v' would give one frozen body two owners and its scope death two cancellations — bind with 's := <generator>(...)' and hand the variable itself around instead of a copy") \
  X(5386, "the generator '%v' answers a stream of '%v', which cannot bind a variable declared over '%v': the element type is the stream type's whole identity, exactly as it is for two dynamic arrays") \
  X(5387, "the stream variable '%v' must be declared in its subprogram's or the program's own 'var' section in this delivery: a statement-scoped stream owes its close to the statement scope's exit, and that machinery arrives with a later slice") \
  X(5388, "the fallible generator '%v' cannot bind the stream variable '%v', whose type carries no fails domain: declare the variable over the generator's own domain — 'stream of T fails %v' — and the for-in over it consumes the failure exactly as the direct call road does") \
  X(5389, "a 'stream of' parameter stands on a generator or a task: a generator borrows an upstream it pulls from between its own emits (the adapter shape), and a task pulls a task-fed ring handed to it at its schedule (the fan-out shape); '%v' belongs to neither kind — declare the consumer as a generator or a task, or pass the element values instead") \
  X(5390, "a stream argument is a direct generator call or a stream variable and nothing else: '%v' names one live activation, so any other right side would hand the callee an instance nobody owns — open the upstream in the argument itself, or bind it to a stream variable first") \
  X(5391, "the 'buffer' capacity must be an ordinal value, got '%v': the ring holds a counted number of slots, so the capacity is a plain integer the runtime rounds up to a power of two") \
  X(5392, "'schedule ... into' joins a producer to a task-fed stream, but '%v' is not a generator: the producer's emits are what the ring carries — declare '%v' as a generator, or drop the 'into' clause and schedule it as an ordinary task") \
  X(5393, "the 'into' target must be a stream variable already bound by 'schedule', but '%v' is not: the clause joins a second producer to an existing ring — bind the stream first with '<variable> := schedule <generator>(...)'") \
  X(5394, "a select needs at least one stream arm: the timeout bounds a wait on streams, so a select with nothing to wait on is an ordinary delay spelled in the wrong clothes") \
  X(5395, "a select arm watches a stream variable, but '%v' is not one: readiness is a task-fed ring's non-emptiness, so bind the stream first with '<variable> := schedule <generator>(...)' and name the variable here") \
  X(5396, "the timeout takes milliseconds as an ordinal value, got '%v': the deadline is measured once at the select's entry against the monotonic clock") \
  X(5397, "the 'exp' mark exports a library's root declaration, so '%v' cannot carry it here: a program has no importers, and a nested declaration is invisible outside its enclosing body") \
  X(5398, "the literal tier serves 'Matches', 'Find', and 'Count': '%v' needs a library-tier value, so compile the pattern first — 'r := Compile(...)' — and pass 'address r'") \
  X(5399, "the regex literal compiles to more than %v automaton states, the literal tier's ceiling: simplify the pattern, or compile it at run time through the library tier's 'Compile'") \
  X(5400, "constant result %v of call to %v lies outside the value domain of %v") \
  X(5401, "a stringpart cannot be %v: a borrowed view lives in locals and read parameters only — materialize an owned string with ToString, or pass the view along instead of storing it") \
  X(5402, "the view '%v' would outlive '%v', which owns the bytes it borrows — materialize an owned string with ToString, or declare the view inside the source's scope") \
  X(5403, "the view borrows a temporary that dies with this statement — materialize an owned string with ToString, or name the source in a variable first") \
  X(5404, "a stringpart cannot cross into the C function '%v': the C boundary hands over a terminator-bounded pointer the view does not carry — materialize an owned string with ToString") \
  X(5405, "RETIRED: the analyzer no longer raises this code") \
  X(5406, "the returned view would borrow from '%v', whose bytes die with this call — window a parameter's bytes instead, or materialize an owned string with ToString") \
  X(5407, "a stringpart cannot pass at the string parameter at position %v in call to %v: the owned face admits terminator-riding consumers a view must never meet — declare the parameter stringpart to borrow the view, or materialize an owned string with ToString") \
  X(5408, "%v cannot be stored into '%v': the mark covers only the read, and the pointer it hands over keeps naming shared state after the mark released — so every dereference that follows reads and writes shared memory through a root the marking rules take for private, with no lock held and nothing to report the wrong answer. Copying a pointer copies reachability, which is why the copy is judged exactly as taking the address would be. Bind an 'borrowed pointer' to the pointee inside the 'synchronized' statement, where the binding cannot leave the mark, or copy the pointed-to value out under the mark and work on that copy") \
  X(5409, "unused: the analyzer raises no diagnostic with this code") \
  X(5410, "the contract behind '%v' states no effects row, so the compiler assumes the call touches shared state: the mark this demands takes the root scope's lock, which is correct but serializes every task that needs it — regenerate the library's contract with '--emit-contract' to state the walked facts, or add an explicit \"effects\" row to a hand-written one") \
  X(5411, "the stream variable '%v' feeds the scheduled producer '%v', which pulls it from another task: that hand-off must be the variable's only consuming appearance in this subprogram, so another pull, hand-off, or bind of '%v' would race the running producer over one frozen activation — open the upstream directly inside the schedule's argument, or give this consumer its own upstream") \
  X(5412, "the stream variable '%v' cannot be bound over an adapter that borrows it: '%v' stands in the right side's own arguments, so the adapter would pull from the very activation this bind replaces and read an already-spent stream — bind the adapter to a fresh stream variable and hand '%v' to it there") \
  X(5413, "a stream cannot live in %v: a stream names a single live activation that is pulled rather than stored, so an aggregate slot would freeze a body nobody could resume correctly — keep the stream in a variable or a 'stream of' parameter, and store the pulled values instead") \
  X(5414, "a function cannot answer a stream — a stream is what a generator answers: declare '%v' as a generator and 'emit' its values, or answer a concrete container instead") \
  X(5415, "'%v' is already imported from library '%v'; give one of the two imports an alias") \
  X(5416, "the aggregate '%v' cannot be returned from '%v': a slot inside it holds the address of a cell of this very call, and that frame is gone the moment the call returns — the caller reads the parked pointer through a frame the next call has already taken over, and nothing reports the wrong answer that follows. Return the aggregate without the frame address, or allocate the pointee with 'new' so the slot carries an owned pointer whose cell outlives the call") \
  X(5417, "the aggregate '%v' cannot be stored into '%v': a slot inside it holds the address of a cell of this call, so the copy parks that address in storage that outlives the frame it names — the read that follows returns another call's data, and nothing reports it. Keep the copy in a cell of this call, or allocate the pointee with 'new' so the slot carries an owned pointer with a matching lifetime") \
  X(5418, "'%v' cannot be rebound here: '%v' still borrows it through '%v' and is pulled again after this bind, so the frozen adapter would silently change source mid-iteration and deliver values from a stream its reader never handed it. Finish with '%v' before rebinding, or bind the new stream to a variable of its own instead of replacing '%v'") \
  X(5419, "the address of an element of '%v' cannot be stored: a dynamic array's backing moves — an append or a reserve that outgrows the capacity allocates a larger backing and abandons the old one, and a whole-array assignment replaces it — so the stored pointer keeps naming memory the array has left behind, and writes through it stop meeting writes through the element while both answers still look plausible. Hand the address to a call instead, where the borrow dies with the callee, or work through the element place '%v[i]' directly, which follows every move") \
  X(5420, "the address of an element of '%v' cannot be lent to '%v' at parameter %v: that call grows '%v', so the backing this address names is abandoned while the callee still holds the pointer — the write it makes through the lend lands in memory nobody reads again, and nothing reports it. Lend an address the call cannot outgrow, or hand the call the index and let it work through the element place, which follows the growth") \
  X(5421, "this constant expression computes %v, which does not fit the '%v' it computes in: an untyped integer constant takes the smallest machine type that holds it, so the operands here are narrower than their own result and the value would wrap silently. Give one operand the width the result needs — write it 'as %v', or declare the constant with that type — so the expression computes where its value fits") \
  X(5422, "a stream type cannot be given a name, so '%v' cannot stand for '%v': a stream names a single live activation that is pulled rather than a shape that can be spelled in many places — declare the variable or the parameter as '%v' directly, and give a name to the element type instead") \
  X(5423, "'%v' performs a typed file transfer inside a scope armed with ScopeDeadline: the transfer is plain blocking stdio, not a suspension point, so the deadline cannot cancel it and the scope's drain waits for however long the transfer takes — on a never-fed stream, forever. Cancellation is a suspension-point property and a file transfer is deliberately not one; move the transfer outside the deadline-armed scope, or read through the parking posix road, whose waits the deadline does cancel") \
  X(5424, "'%v' is declared inside a generic scope — '%v' carries type parameters — and a subprogram there cannot be monomorphized in this delivery: a specialization is a clone of its template's body authored into the root block, and the clone carries the template's locals and constants but not its nested declarations, so a call to '%v' would resolve against a scope that has none. This is the same wall whether '%v' was meant as a plain helper inside a generic function or as a generic subprogram of its own, because a 'gen' block written here gives its type parameters to '%v'. Move '%v' to the program or library root, where a subprogram takes what it needs as parameters, or remove the type parameters from this scope") \
  X(5425, "generic call '%v' writes %v type argument(s), but '%v' declares %v type parameter(s); a call that writes its type arguments out must write one for each, in the order the 'gen' block declares them") \
  X(5426, "type argument '%v' written for type parameter '%v' of generic call '%v' names no type in scope") \
  X(5427, "the generic type '%v' declares %v type parameter(s), but this reference supplies %v: a reference names one argument for each parameter, in the order the template declares them") \
  X(5428, "'%v' is not a generic type, so it takes no type arguments: 'of' after a type name supplies the arguments of a template declared 'type %v of ...'") \
  X(5429, "the value parameter '%v' must be declared with an integral type, found '%v': a value parameter binds a compile-time integer that sizes shapes and bounds, so the integer families are the ones it can inhabit") \
  X(5430, "the template '%v' declares only value parameters, which is not admitted in this delivery: a template needs at least one type parameter beside its value parameters — 'Vec of (T, N)' rather than 'Vec of N' — so the abstract template stays clear of the backend until it is instantiated") \
  X(5431, "unused: the analyzer raises no diagnostic with this code") \
  X(5432, "the template '%v' needs its arguments written here: a template is a recipe, not a type, until its arguments make it one, as in '%v of ...'") \
  X(5433, "the template '%v' sizes a dimension with an expression over its value parameters, which cannot be used inside a generic function in this delivery: only a dimension that is the bare parameter — 'vector[N]', 'array[1..N]' — re-derives there, so use the template at concrete types, or reshape its dimension to the bare parameter") \
  X(5434, "the argument '%v' does not fit the parameter '%v' of template '%v': a value parameter binds a compile-time integer and a type parameter binds a type, in the order the template's gen block declares them") \
  X(5435, "generic template '%v' from library '%v' cannot be imported under an alias: a template is grafted under its own name because its body may reference that name; alias a colliding concrete import instead") \
  X(5436, "the qualified name '%v' needs its namespace imported first: 'imp %v;' makes the whole namespace addressable, and importing the member by name is the unqualified road") \
  X(5437, "'%v' is not an exported member of library '%v'") \
  X(5438, "generic template '%v' cannot be used through qualification: a template is grafted under its own name, so import it by name — 'imp %v : %v' — and use it unqualified") \
  X(5439, "the element type '%v' of a span is not supported: an element must not own heap backing (a dynamic array or stringbuffer, directly or in a field), because the span borrows its backing storage without copy semantics") \
  X(5440, "a span cannot stand in %v: a span is a borrowed view whose backing may die before the position it would rest in; borrow at the use site instead, or copy into an owned array") \
  X(5441, "the span '%v' is read-only: a span is the borrow's read face, and writing stays with the writable view parameter 'pointer array[lo..hi : int64] of T'") \
  X(5442, "the span '%v' would outlive '%v', whose storage it borrows: a span variable must not live deeper than any source it is formed from") \
  X(5443, "a span cannot borrow from a transient source: name the source in a variable first, so the borrow has a lifetime to hold on to") \
  X(5444, "the returned span borrows from '%v', which dies with this call: a returned span may borrow only from the function's own span and pointer parameters") \
  X(5446, "type argument for type parameter '%v' cannot be inferred from the arguments of generic call '%v': the argument at position %v stands bare where a lent pointer belongs, so the call spells the lending - 'address %v'") \
  X(5447, "the stream variable '%v' is bound as a task-fed ring at one site and as a pull chain at another: ring-ness is one fact for the variable's whole life, so every bind keeps the form its first bind chose — schedule every producer with 'schedule ... buffer', or none, or give the second form its own variable") \
  X(5448, "the scheduled task '%v' pulls the stream variable '%v' from another task, which only a task-fed ring supports: bind it as '%v := schedule <generator>(...) buffer <capacity>' so every consumer pops the ring, because a pull chain is one frozen activation a second task would race") \
  X(5449, "the stream variable '%v' feeds scheduled task consumers, so the bind that created its ring must be its only bind: a later bind would replace the ring the running consumers still pull and strand the producer behind it — give the second stream its own variable") \
  X(5450, "the task-fed ring '%v' already feeds scheduled task consumers, and the scheduled producer '%v' cannot join a ring that fans out — give the producer chain its own stream variable") \
  X(5451, "the generator '%v' answers '%v', which cannot bind the stream variable '%v' declared over '%v': the fails domain is part of the stream type's identity, so the two sides must agree on it exactly") \
  X(5452, "the stream variable '%v' can end with a failure from domain '%v', which this select leaves unconsumed: put 'on fail leave', 'on fail continue', or 'on fail <name> do <statement>' behind the select's end") \
  X(5453, "the stream variable '%v' can end with a failure from domain '%v', which this loop leaves unconsumed: put 'on fail leave', 'on fail continue', or 'on fail <name> do <statement>' behind the loop body") \
  X(5454, "the stream variable '%v' carries no fails domain, so the loop's 'on fail' form has nothing to consume: a plain stream ends only by exhaustion") \
  X(5455, "the stream variable '%v' carries element '%v', which cannot ride a task-fed ring in this delivery: the ring's slot carries one word per element, so a record stream stays a pull chain — bind it plainly with '%v := <generator>(...)'") \
  X(5456, "the stream variable '%v' carries fails domain '%v', but this select's earlier fallible arm carries '%v': one select delivers one domain in this delivery, so split the selects or align the domains") \
  X(5457, "no arm of this select carries a fails domain, so its 'on fail' form has nothing to consume: a plain stream ends only by exhaustion") \
  X(5458, "the case over '%v' has no else and its arms do not provably cover the domain: a case must say what happens to every value — add an else") \
  X(5459, "a case over the bitset selector '%v' must carry an else or a full don't-care pattern: coverage by masked patterns is not provable, so the default arm is part of the form") \
  X(5460, "this else can never fire: the arms cover every value of '%v' — remove it, so a later addition to the domain is met by name instead of being swallowed") \
  X(5461, "the tracked variable '%v' pairs a value with its tape node id, and the recorded walk computes in the float family: '%v' is not a float32, a float64, or a tensor over them, the inner types the tape records in this delivery — track a float or a float tensor of any rank, and derive what you need from its gradient") \
  X(5462, "the tracked variable '%v' must be declared in the program's own 'var' section in this delivery: the tape is one per program and its window stands in the root activation, so a subprogram-local tracked value would record onto a tape whose window its owner cannot see") \
  X(5463, "'mod' has no meaning on '%v' and '%v': the recorded vocabulary is '+', '-', '*', '/', and negation — the operations whose derivative rules the reverse walk carries — and the remainder has no derivative to record") \
  X(5464, "the operator '%v' needs both sides in one float family here, got '%v' and '%v': a tracked operation records onto the tape in its inner type, so the other side must be a value of exactly that type — declare the constant with the inner type, or convert the value where the narrowing is yours to spell") \
  X(5465, "the tape window must stand in the program's own body, outside every other window and every concurrent block: the tape is one per program in this delivery, its transcript is one task's linear story, and the window is where that story is recorded") \
  X(5466, "%v cannot cross the tape window: an early exit would skip the window's end, leaving the transcript open for the next window to trap on — finish the window's statements, and leave after its 'end'") \
  X(5467, "%v cannot stand inside the tape window: the transcript is one task's linear story, and tasks running beside the recording would interleave what the reverse walk must read in order — schedule outside the window, and record only the arithmetic") \
  X(5468, "'%v' belongs in the program's own body in this delivery: the tape is one per program, recorded by the root activation's window, so the walk and its reads stand beside that window rather than inside a subprogram") \
  X(5469, "'%v' cannot be called inside the tape window: the transcript is still recording here — close the window with its 'end' first, and walk the frozen tape after it") \
  X(5470, "the operator '%v' has no meaning on '%v' and '%v' under the tape: tracked tensors record '+', '-' elementwise, '*' as the linear-algebra product, and negation — the operations whose derivative rules the reverse walk carries — and a quotient of tensors would smuggle a hidden inverse no rule could differentiate") \
  X(5471, "the operator '%v' cannot record '%v' against '%v': a tracked tensor operation stands under the same linear-algebra shape and element rules the plain operators stand under, so the shapes must meet as the algebra demands and both sides must compute in one float element type") \
  X(5472, "'%v' walks the tape backwards from one scalar seed, got a '%v': a tensor has no single direction to walk back from — fold the value to the scalar the walk wants, its loss, with 'Dot' or 'Sum', and hand that to Backward") \
  X(5473, "'%v' on tracked operands records onto the tape, and the recorded form wants %v: got '%v' — the recorded vocabulary keeps each verb's plain signature, judged over the value halves") \
  X(5474, "the operator '·' spells the dot product, and a dot needs two vectors of one shape and element type: got '%v' and '%v' — it is the 'Dot' function's operator spelling, and no other pairing has a dot to spell") \
  X(5475, "a device tensor's element type must be 'float32' or 'float64', found '%v': the device kernel library is defined over the float families the training workload computes in — keep integer data host-side, and move the float tensors") \
  X(5476, "a device tensor cannot be given a name, so '%v' cannot stand for one: the placement is the variable's own storage story in this delivery, spelled 'on gpu' where the value lives — declare the variable with the placement suffix directly, and give a name to the host shape instead") \
  X(5478, "'%v' cannot carry a device tensor across a subprogram boundary: a device value's storage lives in the device world, and no calling convention moves it in this delivery — pass the host value, and move it with ToDevice inside the scope that computes on it") \
  X(5479, "a device tensor cannot stand inside '%v': a device value stands alone as a variable, moved whole with ToDevice and ToHost — a field, an element, a pointer target, or a heap cell would hide the storage world inside a host shape") \
  X(5480, "the operator '%v' cannot mix storage worlds: got '%v' and '%v' — an operation across placements would smuggle the very transfer the placement axis makes visible; move one operand with ToDevice or ToHost, so the crossing is written where it costs") \
  X(5481, "the assignment crosses storage worlds, '%v' into '%v': a copy between host and device memory is a transfer, and a transfer is a verb — write ToDevice or ToHost, so the crossing is visible where it costs") \
  X(5482, "element access on '%v' would read device memory one cell at a time, a hidden transfer per touched element: move the tensor across with ToHost, and index the host value") \
  X(5483, "the device variable '%v' must be declared in the program's own 'var' section in this delivery: a device buffer lives until the context's teardown at program exit, so a subprogram-local device value would leak its buffer at every call — declare it at the root, and hand subprograms host values") \
  X(5484, "'%v' on device operands dispatches to the device kernel, and the device form wants %v: got '%v' — the device vocabulary keeps each verb's plain signature, dispatched by residency, and every shaped operand shares the device world; move a host tensor across with ToDevice, so the crossing is written where it costs") \
  X(5485, "'%v' records over one storage world at a time, and this call mixes them: got '%v' beside device-resident operands — a recording window computes on one placement whole; move the host operand across with ToDevice, or every device operand back with ToHost") \
  X(5486, "'%v' keeps its recorded form host-side in this delivery: the device tape carries the transformer's own vocabulary — the operators, the transpose, RowSoftmax, TanhMap, LayerNorm, and CrossEntropy — so record this verb over host values, and ask for its device kernel when a workload needs it") \
  X(5487, "'%v' compares two values of '%v', and a whole %v has no single value to compare: equality over a block of elements is a walk, not an operator, so compare the elements or fields that decide the answer — for a sequence, walk it once and stop at the first difference, and for a record, compare the fields that identify it") \
  X(5488, "'%v' cannot grow while the window '%v' borrows its elements: growth moves the backing, and the window would keep on naming the memory the array left behind — grow the array before the window is formed, or drop the named window and take the view inside the call that reads it, as 'Sum(Span(%v, from, upto))' does") \
  X(5489, "'%v' cannot be handed to '%v' through a writable pointer while the window '%v' borrows its elements: the callee receives the array itself and may grow it, which moves the backing the window names — pass the window, or a read-only 'const' pointer, or form the window after this call") \
  X(5490, "a for-in over '%v' walks its elements in place, through a borrowed view of the array's own storage, so the container must be an array variable or parameter — give the value a name and iterate that name, or, when the elements come from a call, take the dynamic array the call answers") \
  X(5491, "an aggregate literal takes its type from where it stands, and nothing here imposes one on this list of %v elements: a list of values names a shape without naming the type that has it — write it where a type is imposed, as the value of an assignment, an argument, a result, or an element of an enclosing literal") \
  X(5492, "an aggregate literal writes a whole composite value, and '%v' is not one: '%v' names an array, a vector, a matrix, or a record when a list of values fills it — assign the single value this position wants instead") \
  X(5493, "the aggregate literal fills '%v', which takes %v elements, and carries %v: an aggregate literal is total, so every position is written exactly once") \
  X(5494, "the aggregate literal filling '%v' names some of its elements and leaves others positional: one spelling decides the whole list, so name every field or write every element in declaration order") \
  X(5495, "the aggregate literal fills '%v', whose positions are indexed rather than named, so the field name '%v' has nothing to fill: write the elements in index order") \
  X(5496, "the record '%v' declares no field '%v', so the aggregate literal has no position to fill with it: name a declared field, or write the elements in declaration order") \
  X(5497, "the aggregate literal names the field '%v' of '%v' twice: every position of an aggregate literal is written exactly once") \
  X(5498, "'%v' has %v dimensions, so each element of its aggregate literal is a row written as its own parenthesized list: 'm := ((1.0, 2.0), (3.0, 4.0))' fills a two-by-two matrix the way it looks on paper") \
  X(5499, "the aggregate literal element at position %v of '%v' carries '%v' where '%v' belongs: every element is checked against the position it fills, exactly as an assignment to that position would be") \
  X(5500, "the aggregate literal fills dimension %v of '%v', which has %v positions, and carries %v: a matrix is written row by row, and every position is written exactly once") \
  X(5502, "an aggregate literal writes a whole composite value, and a span borrows one: a span owns no elements of its own, so there is nothing in it for a list of values to fill — build the elements in an array the program owns and borrow that") \
  X(5503, "'%v' does not record onto the tape: the recorded vocabulary carries only the verbs whose derivative rules the reverse walk knows, and the tracked argument at position %v cannot travel a call outside it — read the value half into a plain variable by whole assignment, and hand '%v' that plain value") \
  X(5504, "type argument for type parameter '%v' cannot be inferred from the arguments of generic call '%v': the parameter at position %v is declared '%v' and the argument is a '%v', a shape that answers nothing about '%v' — writing the type arguments out cannot reshape an argument, so hand the call the shape the parameter declares") \
  X(5505, "the callback '%v' cannot be called: only the foreign library behind a contract's callback slot fires a callback — pass '%v' to an imported function whose contract declares such a slot") \
  X(5506, "'%v' names a callback and cannot stand here: a callback's name stands only where an imported function's contract declares a callback slot, and it is never a value") \
  X(5507, "the argument for '%v' must name a callback declaration: the imported function's contract declares this parameter a callback slot, and %v is nothing the library could fire") \
  X(5508, "the callback '%v' does not fit the slot '%v': the contract declares the slot '%v' and the callback's shape is '%v' — the two must agree exactly, parameter for parameter and return for return") \
  X(5509, "the parameter '%v' is a registered callback slot: the library stores the callback and fires it after the imported call returns, outside any call the task model can vouch for — only a during-call slot, whose callback fires while the imported call itself runs, accepts a binding") \
  X(5510, "a callback cannot be generic: a foreign library binds '%v' as one linked C shape, and a template has no single shape to bind — declare a concrete callback for each shape the library needs") \
  X(5511, "a callback cannot be exported: '%v' is named at contract slots inside its own unit, and no importer could bind it at a foreign library's slot for you — declare the callback in the unit that passes it") \
  X(5512, "a callback cannot declare 'fails': the foreign library that fires '%v' runs outside the failure channel and could neither read nor consume it — report failure through the callback's C-shaped return value") \
  X(5513, "the callback '%v' reaches '%v' in an enclosing routine's frame: a callback's whole environment is its explicit context parameter, because the foreign caller carries no static link — move the state into the record the context parameter points at") \
  X(5514, "indexing %v walks from the string's start at every step under utf-8, and this index stands inside a loop, so the debug tier runs the walk quadratically: 'for c in %v do' reads the same code points in one pass, and the optimizing tiers rewrite indexed walks to a cursor on their own") \
  X(5515, "unused: the analyzer raises no diagnostic with this code") \
  X(5516, "this 'new %v' stands inside a loop under the fixed-arena memory class: each iteration draws a fresh cell from the fixed budget unless a same-size cell was disposed for the arena's reuse ledger — reuse one cell across iterations where the value allows it, or size the arena for the loop's whole demand") \
  X(5517, "unused: the analyzer raises no diagnostic with this code") \
  X(5518, "'%v' grows by concatenation once per iteration, and every '+' copies the whole string built so far: a stringbuffer builds it in place — Append each piece inside the loop, ToString once behind it") \
  X(5519, "assigning '%v' copies its whole %v bytes once per iteration (spoken from 4096 bytes up): work through a 'pointer %v' to one cell, or hoist the copy out of the loop where the iterations read the same value") \
  X(5520, "unused: the analyzer raises no diagnostic with this code") \
  X(5521, "the axis %v names no dimension of '%v': a sum's axis counts from 0 below the operand's rank %v, the shape fact the result type is built from") \
  X(5522, "the operator '%v' has no meaning on '%v' and '%v': the quantized element families store values and convert them, and their one arithmetic is the widening product — 'WideningProduct(a, b)' accumulates the int8 or uint8 products in int32, so the accumulation type never hides inside an operator") \
  X(5523, "the tracked field '%v' pairs a value with its tape node id inside its record, and a field's pair is homed at one fixed offset and size: '%v' is not a float32, a float64, or a static-shaped tensor over them, the inner types a tracked member records in this delivery — track a float or a static float tensor in the field, and size a data-driven shape in a tracked variable instead") \
  X(5524, "a tracked member of '%v' is reached as a place the tape can hold onto: field steps on a record variable, with at most one index run between them, each index a literal or a plain name — the id rides beside the value, so the place is read twice, and an index that could compute or a deeper shape would run twice or lose the pair — name the index in an ordinary variable first, and reach the member through the admitted shape") \
  X(5525, "the variable '%v' carries tracked members, and tracked values live in the program's own 'var' section in this delivery, where the one tape's window records — a subprogram-local home would compute plainly outside every window and answer only zero gradients — declare the aggregate at the program root, and pass plain values into subprograms") \
  X(5526, "'%v' takes its shape from where it stands, and nothing here imposes one: the call answers its assignment target's own static tensor type, exactly as an aggregate literal takes its type from where it stands — assign the call directly to a shaped variable, and the left side names the new shape") \
  X(5527, "'%v' re-reads its operand's cells in the assignment target's shape, and '%v' does not name a host static tensor over the operand's element type '%v': declare the destination as the static vector, matrix, or tensor the cells should wear — the extent-dynamic and device families have no compile-time block for the reshape to re-read") \
  X(5528, "'%v' re-reads a tensor's cells in a new shape, and the two shapes must hold the same cell count: the operand '%v' holds %v cells and the target '%v' holds %v — a reshape moves no cell and invents none") \
  X(5529, "'%v' replicates its matrix along the assignment target's leading axes, and '%v' does not name a host static tensor of rank three or more whose trailing pair carries the operand's shape '%v' over its element type — declare the destination as the batched tensor the copies should fill, 'm3 := SliceSpread(mask)'") \
  X(5530, "the divisor of this %v is the constant zero, so the operation cannot produce a value: the program is refused here rather than at run time, and at every optimization level alike") \
  X(5531, "a set constructor takes its element type from the type it is used as, and %v is not a set type") \
  X(5532, "the returned view would borrow from parameter '%v', which this body reassigns — after the reassignment its bytes die with this call, so keep the parameter unwritten, or materialize an owned string with ToString") \
  X(5533, "%v cannot be stored into '%v': what it points at is storage that the call '%v' reclaims when it returns, while '%v' outlives that return and keeps the pointer readable afterwards. The memory goes back to the calls that follow, so the read that comes later returns their data instead, and nothing reports it. Keep the pointer in a cell that dies with '%v', or give the pointee a lifetime that matches the destination's — allocate it with 'new' and store the owned pointer, or store a copy of the value instead of its address") \
  X(5534, "%v cannot be lent to '%v' at parameter %v: that parameter's pointer comes to rest in storage outliving the call, while what this address names is storage the call '%v' reclaims when it returns — so what the callee keeps is read after the memory went back. Lend a pointer whose pointee outlives the callee's keeping, or hand the callee a copy of the value instead of its address") \
  X(5535, "'%v' cannot grow inside the loop that walks it: the walk reads the backing it started with, and growth moves the backing away, so the loop would keep reading memory '%v' has left — and nothing would report it. Finish the walk before growing, or gather what the loop produces into a second array and grow that") \
  X(5536, "the stream variable '%v' cannot hold an instance of '%v': the generator is declared inside '%v', whose cells its body reads through the static link, while '%v' outlives that activation and keeps the instance pullable after it has returned — the producer would then run on a frame the next call has reused, reading and writing that call's data, and nothing would report it. Bind the instance into a variable of '%v', or declare '%v' at the level the variable lives") \
  X(5537, "'until %v' cannot bind a cell from inside the %v '%v': the owner's activation runs beside this body, on a carrier of its own, and its cleanup list takes no lock — a registration from here would race the owner's own. Keep the cell in this body's activation and hand its value back, or bind it 'until program', whose list is guarded") \
  X(5538, "dispose statement cannot release '%v': the variable only ever receives borrowed pointers — the first from '%v' — so the cell it names is owned elsewhere (the caller, a container, or another scope), and that owner's own release would free it a second time. Release the cell where it is owned, declare the parameter 'owning pointer' to move the cell and its release here, or store an owned pointer in the variable") \
  X(5539, "dispose statement cannot release a cell reached through '%v': the pointer only lends the record it names, so the field's cell belongs to that record's owner — whose typed drain would release it again, and whose next read would find a dangling field, with nothing to report either. Move the cell out first (copy the field into a local, clear the field, dispose the local), release it where the record is owned, or declare the parameter 'owning pointer' to take the record whole") \
  X(5540, "'%v' cannot be stored into '%v': the destination outlives this call, and this body releases the cell '%v' names — so the pointer kept there points at a released cell from the dispose onward, and a read through it returns whatever the next allocation put there, with nothing to report the wrong answer. Keep the reference in a cell of this call, which dies together with the cell, or hand the cell over whole: store the owned pointer and leave its release to the destination's owner") \
  X(5541, "%v cannot be stored into '%v': it names a cell of a statement scope that closes before the destination does, and the next scope the body opens reuses that cell's place — so a read through '%v' after that returns another scope's data, and nothing reports it. Declare the cell in the scope the destination lives in, or keep the pointer in a cell of the cell's own scope") \
  X(5542, "parameter '%v' is constant and owning at once: a constant parameter promises the caller its value is untouched, while an owning parameter takes the cell's obligation from the caller — drop 'const' to transfer the cell, or drop 'owning' to lend it") \
  X(5543, "parameter '%v' is a string, a two-word descriptor already passed at the cheapest cost: write '%v : string' — the constant mode admits a pointer or a plain value only") \
  X(5544, "'Find' re-enters the text at a bare rune position, which under utf-8 walks the bytes from the start on every call, and this call stands inside a loop, so the loop runs quadratically: open a walk with 'MatchStart' and step it with 'NextMatch', which resumes at the byte where the last match ended") \
  X(5545, "'Part' forms a window from a match's rune position, which under utf-8 walks the text's bytes from the start on every call, and this call stands inside a loop, so the loop runs quadratically: 'GroupPart' forms the same window from the walk's own byte anchor, with 'Group' beside it for the positions")
// clang-format on
