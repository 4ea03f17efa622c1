#!/usr/bin/env python3
"""Writes a random, valid and terminating Vorn program for a seed; the same seed gives the same
program, byte for byte.

The program has globals and locals of every integer width (the 128-bit ones included), bool,
float64 and string, records passed by value, fixed arrays with lower bounds other than 0, nested
functions that read and write their parents' variables, small functions of their parameters
alone (which the inliner copies into their callers), bounded loops (for, while, repeat, some left
or continued by name), case statements, casts, divisions and shifts with guarded operands, and
string stores. It folds its state into a checksum as it goes and prints it at the end; the low
bits are its exit status.

Every loop is bounded by a counter the body cannot change, every call by a global fuel count, a
float is cast to an integer only after clampf() has put it in range, and a divisor is never 0 or
-1, so the program ends and computes one answer at every optimization level. A call that may
change variables is always a whole statement or the whole right side of an assignment, and reads
in its arguments happen before it, so the answer does not depend on the order of evaluation.

Usage: generate.py SEED [--size small|medium|large]   (the program goes to standard output)
"""

import argparse
import random
import sys

# name, bits, signed
INTEGERS = [
    ("int8", 8, True), ("int16", 16, True), ("int32", 32, True), ("int64", 64, True),
    ("uint8", 8, False), ("uint16", 16, False), ("uint32", 32, False), ("uint64", 64, False),
]

FUEL_LIMIT = 2000


class Type:
    def __init__(self, name, kind, bits=0, signed=False, element=None, low=0, length=0, fields=None):
        self.name = name
        self.kind = kind  # int, bool, float, string, array, record
        self.bits = bits
        self.signed = signed
        self.element = element
        self.low = low
        self.length = length
        self.fields = fields or []

    def scalar(self):
        return self.kind in ("int", "bool", "float")

    def minimum(self):
        return -(1 << (self.bits - 1)) if self.signed else 0

    def maximum(self):
        return (1 << (self.bits - 1)) - 1 if self.signed else (1 << self.bits) - 1


INT_TYPES = [Type(n, "int", b, s) for n, b, s in INTEGERS]
BOOL = Type("bool", "bool")
FLOAT = Type("float64", "float")
STRING = Type("string", "string")
# The wide integers convert to and from the 64-bit integers alone.
# (Named in the type section: "Wide = int[128]", "UWide = uint[128]".)
WIDE_TYPES = [Type("Wide", "int", 128, True), Type("UWide", "int", 128, False)]
ALL_INTS = INT_TYPES + WIDE_TYPES
UINT64 = next(t for t in INT_TYPES if t.name == "uint64")
INT64 = next(t for t in INT_TYPES if t.name == "int64")
INT32 = next(t for t in INT_TYPES if t.name == "int32")


def castable(source, target):
    """Whether `source as target` is a conversion the language admits (and not a redundant one)."""
    if source.name == target.name or source.kind not in ("int", "float") or target.kind not in ("int", "float"):
        return False
    if source.kind == "float" and target.kind == "float":
        return False
    if source.bits == 128 or target.bits == 128:
        other = target if source.bits == 128 else source
        return other.name in ("int64", "uint64")
    return True


class Variable:
    def __init__(self, name, type_, writable=True, readable=True):
        self.name = name
        self.type = type_
        self.writable = writable
        # A function's result is only written: its name read in its body would be a call.
        self.readable = readable


class Function:
    def __init__(self, name, parameters, result, depth):
        self.name = name
        self.parameters = parameters  # [Variable]
        self.result = result  # Type or None (a procedure)
        self.depth = depth


class Scope:
    """The variables and routines visible at one point, innermost last."""

    def __init__(self, parent=None):
        self.parent = parent
        self.variables = []
        self.functions = []
        # The counters of the loops around this point: readable, never written by the body.
        self.counters = []
        # Where the routine declares the counters of its loops.
        self.loop_counters = parent.loop_counters if parent else []

    def all_variables(self):
        scope, found = self, []
        while scope:
            found = scope.variables + scope.counters + found
            scope = scope.parent
        return found

    def all_functions(self):
        scope, found = self, []
        while scope:
            found = scope.functions + found
            scope = scope.parent
        return found


class Generator:
    def __init__(self, seed, size):
        self.random = random.Random(seed)
        self.seed = seed
        self.size = {"small": 0.5, "medium": 1.0, "large": 2.0}[size]
        self.lines = []
        self.indent = 0
        self.counter = 0
        self.arrays = []
        self.records = []
        self.loop_labels = []  # labels of the loops around the statement being written
        self.leaves = []  # the small functions that change no variable
        # Two shapes of program: the second has more and deeper nested routines, more records and
        # arrays passed by value, and fewer strings.
        self.profile = self.random.choice([
            {"aggregates": 0.2, "strings": 0.06, "nested": 2, "depth": 2},
            {"aggregates": 0.35, "strings": 0.02, "nested": 2, "depth": 3},
        ])

    # ---- output --------------------------------------------------------------------------------

    def emit(self, text):
        self.lines.append("  " * self.indent + text)

    def fresh(self, prefix):
        self.counter += 1
        return "%s%d" % (prefix, self.counter)

    def chance(self, p):
        return self.random.random() < p

    # ---- types ---------------------------------------------------------------------------------

    def scalar_type(self):
        r = self.random.random()
        if r < 0.08:
            return BOOL
        if r < 0.16:
            return FLOAT
        if r < 0.22:
            return self.random.choice(WIDE_TYPES)
        return self.random.choice(INT_TYPES)

    def make_types(self):
        for _ in range(self.random.randint(1, 3)):
            length = self.random.choice([2, 4, 8])
            low = self.random.choice([-3, -1, 0, 1, 2, 5])
            element = self.random.choice(INT_TYPES + [FLOAT])
            self.arrays.append(Type(self.fresh("Arr"), "array", element=element, low=low, length=length))
        for _ in range(self.random.randint(1, 3)):
            fields = []
            for _ in range(self.random.randint(2, 5)):
                fields.append((self.fresh("f"), self.scalar_type()))
            if self.chance(0.7):
                fields.append((self.fresh("fw"), self.random.choice(self.arrays)))
            self.records.append(Type(self.fresh("Rec"), "record", fields=fields))
        self.emit("type")
        self.indent += 1
        self.emit("Wide = int[128];")
        self.emit("UWide = uint[128];")
        for a in self.arrays:
            self.emit("%s = array[%d..%d] of %s;" % (a.name, a.low, a.low + a.length - 1, a.element.name))
        for r in self.records:
            self.emit("%s = record" % r.name)
            self.indent += 1
            for name, t in r.fields:
                self.emit("%s : %s;" % (name, t.name))
            self.indent -= 1
            self.emit("end;")
        self.indent -= 1

    def variable_type(self):
        r = self.random.random()
        aggregates = self.profile["aggregates"]
        if r < aggregates * 0.6:
            return self.random.choice(self.records)
        if r < aggregates:
            return self.random.choice(self.arrays)
        if r < aggregates + self.profile["strings"]:
            return STRING
        return self.scalar_type()

    # ---- places: the readable and writable paths of a type -------------------------------------

    def index_expression(self, array, scope, depth):
        """An index always inside the array's bounds: masked to its length, moved to its low bound."""
        if self.chance(0.3):
            return self.literal_of(self.random.randint(array.low, array.low + array.length - 1))
        # The low bound is added in the index's own type, so below 0 the index is signed.
        t = self.random.choice([u for u in INT_TYPES if u.signed or array.low >= 0])
        masked = "(%s and %d)" % (self.typed(t, scope, depth + 1), array.length - 1)
        if array.low > 0:
            return "(%s + %d)" % (masked, array.low)
        if array.low < 0:
            return "(%s - %d)" % (masked, -array.low)
        return masked

    def paths(self, variable, want, scope, depth, writing):
        """The ways to name a value of type `want` inside the variable."""
        found = []

        def walk(text, t):
            if t is want or (t.kind == want.kind and t.name == want.name):
                found.append(text)
            if t.kind == "record":
                for name, ft in t.fields:
                    walk("%s.%s" % (text, name), ft)
            elif t.kind == "array" and (t.element is want or t.element.name == want.name):
                found.append(lambda: "%s[%s]" % (text, self.index_expression(t, scope, depth)))

        walk(variable.name, variable.type)
        return found

    def places(self, want, scope, depth, writing):
        choices = []
        for v in scope.all_variables():
            if (writing and not v.writable) or (not writing and not v.readable):
                continue
            choices.extend(self.paths(v, want, scope, depth, writing))
        return choices

    def place(self, want, scope, depth, writing):
        choices = self.places(want, scope, depth, writing)
        if not choices:
            return None
        chosen = self.random.choice(choices)
        return chosen() if callable(chosen) else chosen

    # ---- expressions ---------------------------------------------------------------------------

    def literal(self, t):
        if t.kind == "bool":
            return self.random.choice(["True", "False"])
        if t.kind == "float":
            value = self.random.choice([0.0, 0.5, 1.0, 2.5, 100.25, 1.0e6, 3.0e9, 1.5e-3, 7.75])
            if self.chance(0.3):
                return "(-%r)" % value
            return repr(value)
        low, high = t.minimum(), t.maximum()
        if t.bits == 128:
            # A literal is a machine integer: a wide one is written within the 64-bit range.
            low, high = (INT64.minimum(), INT64.maximum()) if t.signed else (0, UINT64.maximum())
        r = self.random.random()
        if r < 0.4:
            value = self.random.randint(max(low, -10), min(high, 10))
        elif r < 0.6:
            # Near the edges; the lowest value of a signed type is written one above it, since its
            # magnitude alone does not fit the type.
            value = self.random.choice([high, high - 1, low + 1 if t.signed else low])
        else:
            value = self.random.randint(low + 1 if t.signed else low, high)
        return "(%d)" % value if value < 0 else str(value)

    # An untyped constant takes the smallest machine type that holds it, so an operand made of
    # literals alone would not have the operation's type. Each operation therefore gets at least
    # one typed operand (a variable, or an expression over one), and a literal stands only where
    # the other side or the context gives it its type. `typed` asks for such an expression.

    def expression(self, t, scope, depth=0, typed=False):
        """A pure expression of type t: it calls no routine that could change a variable."""
        if t.kind == "string":
            return self.place(STRING, scope, depth + 1, False) or self.string_literal()
        if depth > 3 or self.chance(0.15 + 0.15 * depth):
            text = self.leaf(t, scope, depth, typed)
        elif t.kind == "bool":
            text = self.boolean(scope, depth)
        elif t.kind == "float":
            text = self.floating(scope, depth)
        else:
            text = self.integer(t, scope, depth)
        if typed and self.is_literal(text):
            return self.leaf(t, scope, depth, True)
        return text

    def typed(self, t, scope, depth):
        return self.expression(t, scope, depth, True)

    def leaf(self, t, scope, depth, typed=False):
        if typed or self.chance(0.7):
            found = self.place(t, scope, depth + 1, False)
            if found:
                return found
            if typed:
                return self.converted(t, scope, depth)
        return self.literal(t)

    def converted(self, t, scope, depth):
        """A typed expression of t made from a variable of another type."""
        sources = [u for u in ALL_INTS + [FLOAT] if castable(u, t) and self.places(u, scope, depth, False)]
        bridged = t.bits == 128 and not sources
        if bridged:
            # A wide integer is made from any variable through int64.
            sources = [u for u in INT_TYPES + [FLOAT] if self.places(u, scope, depth, False)]
        if t.kind == "bool" or not sources:
            raise RuntimeError("no variable to type an expression of %s" % t.name)
        u = self.random.choice(sources)
        value = self.place(u, scope, depth + 1, False)
        if u.kind == "float" and t.kind == "int":
            value, u = "(clampf(%s) as int64)" % value, INT64
        elif bridged and u.name != "int64":
            value, u = "(%s as int64)" % value, INT64
        return value if u.name == t.name else "(%s as %s)" % (value, t.name)

    def pair(self, t, scope, depth):
        """Two operands of type t, at least one of them typed."""
        left = self.expression(t, scope, depth + 1)
        right = self.expression(t, scope, depth + 1, typed=self.is_literal(left))
        if self.chance(0.5):
            left, right = right, left
        return left, right

    @staticmethod
    def is_literal(text):
        return text[:1].isdigit() or text[:2] == "(-" and text[2:3].isdigit() or text in ("True", "False")

    def boolean(self, scope, depth):
        r = self.random.random()
        if r < 0.45:
            t = self.random.choice(ALL_INTS + [FLOAT])
            op = self.random.choice(["=", "#", "<", "<=", ">", ">="])
            left, right = self.pair(t, scope, depth)
            return "(%s %s %s)" % (left, op, right)
        if r < 0.75:
            op = self.random.choice(["and", "or", "xor"])
            return "(%s %s %s)" % (self.expression(BOOL, scope, depth + 1), op, self.expression(BOOL, scope, depth + 1))
        if r < 0.85:
            return "(not (%s))" % self.expression(BOOL, scope, depth + 1)
        strings = self.places(STRING, scope, depth, False)
        if strings:
            chosen = self.random.choice(strings)
            return "(%s = %s)" % (chosen() if callable(chosen) else chosen, self.string_literal())
        return self.leaf(BOOL, scope, depth)

    def floating(self, scope, depth):
        r = self.random.random()
        if r < 0.45:
            op = self.random.choice(["+", "-", "*"])
            left, right = self.pair(FLOAT, scope, depth)
            return "(%s %s %s)" % (left, op, right)
        if r < 0.6:
            return "(%s / %s)" % (self.typed(FLOAT, scope, depth + 1),
                                  self.random.choice(["2.0", "3.0", "1024.0", "0.5", "(-7.0)"]))
        if r < 0.8:
            return "(%s as float64)" % self.typed(self.random.choice(INT_TYPES), scope, depth + 1)
        if r < 0.9:
            return "clampf(%s)" % self.expression(FLOAT, scope, depth + 1)
        return self.leaf(FLOAT, scope, depth)

    def integer(self, t, scope, depth):
        r = self.random.random()
        if r < 0.3:
            op = self.random.choice(["+", "-", "*", "and", "or", "xor"])
            left, right = self.pair(t, scope, depth)
            return "(%s %s %s)" % (left, op, right)
        if r < 0.4:
            # A divisor between 1 and 16: never 0, and never -1 under the lowest value.
            op = self.random.choice(["/", "mod"])
            return "(%s %s ((%s and 15) + 1))" % (self.expression(t, scope, depth + 1), op,
                                                  self.typed(t, scope, depth + 1))
        if r < 0.48:
            # The count is never a constant, so it may reach past the width (which gives 0 or the
            # sign fill) without the compile-time refusal of a constant count out of range.
            op = self.random.choice(["shl", "shr"])
            count_type = self.random.choice(INT_TYPES)
            mask = self.random.choice([3, 7, 15, 31, 63, 127] if t.bits == 128 else [3, 7, 15, 31, 63])
            return "(%s %s (%s and %d))" % (self.typed(t, scope, depth + 1), op,
                                            self.typed(count_type, scope, depth + 1), mask)
        if r < 0.53 and t.signed:
            return "(-(%s))" % self.typed(t, scope, depth + 1)
        if r < 0.58:
            return "(not (%s))" % self.typed(t, scope, depth + 1)
        if r < 0.75:
            other = self.random.choice([u for u in ALL_INTS if castable(u, t)])
            return "(%s as %s)" % (self.typed(other, scope, depth + 1), t.name)
        if r < 0.8 and t.bits < 128:
            # clampf keeps the value within +-1e9 and gives 0.5 for NaN, so the cast to int64
            # always fits, and the second cast wraps like any integer cast.
            inner = "(clampf(%s) as int64)" % self.expression(FLOAT, scope, depth + 1)
            return inner if t.name == "int64" else "(%s as %s)" % (inner, t.name)
        if r < 0.84:
            strings = self.places(STRING, scope, depth, False)
            if strings:
                chosen = self.random.choice(strings)
                length = "Length(%s)" % (chosen() if callable(chosen) else chosen)
                if t.name == "int64":
                    return length
                if castable(INT64, t):
                    return "(%s as %s)" % (length, t.name)
        leaves = [f for f in self.leaves if f.result.name == t.name or castable(f.result, t)]
        if r < 0.92 and leaves:
            call = self.pure_call(self.random.choice(leaves), scope, depth + 1)
            if call:
                return call[0] if call[1].name == t.name else "(%s as %s)" % (call[0], t.name)
        return self.leaf(t, scope, depth)

    def pure_call(self, f, scope, depth):
        """A call of a small function that changes no variable, and its result type."""
        values = []
        for p in f.parameters:
            if p.type.scalar():
                values.append(self.expression(p.type, scope, depth + 1))
            else:
                found = self.place(p.type, scope, depth + 1, False)
                if not found:
                    return None
                values.append(found)
        return "%s(%s)" % (f.name, ", ".join(values)), f.result

    def string_literal(self):
        return '"%s"' % self.random.choice(["", "a", "ab", "xyz", "hello", "0123456789", "Zz"])

    # ---- statements ----------------------------------------------------------------------------

    def mix(self, text, t):
        """Folds a value of type t into the checksum."""
        if t.kind == "int" and t.bits == 128:
            # Both halves of a wide value, through the 64-bit bridge.
            self.emit("mix(%s as uint64);" % text)
            self.emit("mix(((%s shr 64) as int64) as uint64);" % text if t.signed else "mix((%s shr 64) as uint64);" % text)
        elif t.kind == "int":
            self.emit("mix(%s as uint64);" % text if t.name != "uint64" else "mix(%s);" % text)
        elif t.kind == "float":
            self.emit("mix((clampf(%s) as int64) as uint64);" % text)
        elif t.kind == "bool":
            self.emit("if %s then mix(1) else mix(2);" % text)
        elif t.kind == "string":
            self.emit("mix(Length(%s) as uint64);" % text)

    def mix_variable(self, v, scope):
        """Folds every scalar inside the variable into the checksum."""
        def walk(text, t):
            if t.kind == "record":
                for name, ft in t.fields:
                    walk("%s.%s" % (text, name), ft)
            elif t.kind == "array":
                # The first and the last element; the others count through what is computed from them.
                for i in sorted({t.low, t.low + t.length - 1}):
                    walk("%s[%d]" % (text, i), t.element)
            else:
                self.mix(text, t)
        walk(v.name, v.type)

    def statements(self, scope, count, depth, required=()):
        """Writes `count` statements, and among them a call of each required routine."""
        at = sorted(self.random.randint(0, count) for _ in required)
        calls = list(required)
        self.random.shuffle(calls)
        for i in range(count + 1):
            while at and at[0] == i:
                at.pop(0)
                self.call_routine(scope, calls.pop())
            if i < count:
                self.statement(scope, depth)

    def block(self, scope, count, depth):
        self.emit("begin")
        opened = len(self.lines)
        self.indent += 1
        self.statements(scope, count, depth)
        # An empty else counts as no else at all, which a case over an integer may not lack.
        if len(self.lines) == opened:
            self.emit("mix(%d);" % self.random.randint(1, 99))
        self.indent -= 1

    def statement(self, scope, depth):
        r = self.random.random()
        nested = depth < 3
        if r < 0.3 or not nested and r < 0.6:
            self.assignment(scope, depth)
        elif r < 0.38:
            self.call_statement(scope, depth)
        elif r < 0.48 and nested:
            self.if_statement(scope, depth)
        elif r < 0.56 and nested:
            self.for_statement(scope, depth)
        elif r < 0.62 and nested:
            self.while_statement(scope, depth)
        elif r < 0.67 and nested:
            self.repeat_statement(scope, depth)
        elif r < 0.73 and nested:
            self.case_statement(scope, depth)
        elif r < 0.73 + self.profile["strings"]:
            self.string_statement(scope)
        elif r < 0.85:
            self.aggregate_copy(scope)
        elif r < 0.9 and self.loop_labels:
            label, kind = self.random.choice(self.loop_labels)
            self.emit("if %s then %s %s;" % (self.expression(BOOL, scope, 1), self.random.choice(["leave", "next"]), label))
        else:
            t = self.random.choice(ALL_INTS + [FLOAT, BOOL])
            self.mix(self.typed(t, scope, 1) if t.kind != "bool" else self.expression(t, scope, 1), t)

    def assignment(self, scope, depth):
        for _ in range(4):
            t = self.scalar_type()
            if self.chance(0.2):
                # The target names no element: its index would read variables the call may change.
                plain = [p for p in self.places(t, scope, 1, True) if not callable(p)]
                call = self.function_call(scope, t) if plain else None
                if call:
                    self.emit("%s := %s;" % (self.random.choice(plain), call))
                    return
            target = self.place(t, scope, 1, True)
            if target:
                if t.kind == "float":
                    self.emit("%s := clampf(%s);" % (target, self.expression(t, scope)))
                else:
                    self.emit("%s := %s;" % (target, self.expression(t, scope)))
                return

    def arguments(self, function, scope):
        values = []
        for p in function.parameters:
            if p.type.scalar() or p.type.kind == "string":
                values.append(self.expression(p.type, scope, 1))
            else:
                found = self.place(p.type, scope, 1, False)
                values.append(found if found else None)
        if None in values:
            return None
        return "%s(%s)" % (function.name, ", ".join(values))

    def function_call(self, scope, t, f=None):
        """A call of a visible function (or of f) converted to type t."""
        if f is None:
            candidates = [g for g in scope.all_functions()
                          if g.result is not None and (g.result.name == t.name or castable(g.result, t))]
            if t.kind != "int" or not candidates:
                return None
            f = self.random.choice(candidates)
        call = self.arguments(f, scope)
        if not call:
            return None
        return call if f.result.name == t.name else "(%s as %s)" % (call, t.name)

    def call_routine(self, scope, f):
        """A call of f as a statement: a procedure called, a function's result stored."""
        if f.result is None:
            call = self.arguments(f, scope)
            if call:
                self.emit("%s;" % call)
            return
        t = self.random.choice([u for u in ALL_INTS if u.name == f.result.name or castable(f.result, u)])
        plain = [p for p in self.places(t, scope, 1, True) if not callable(p)]
        call = self.function_call(scope, t, f) if plain else None
        if call:
            self.emit("%s := %s;" % (self.random.choice(plain), call))
        else:
            self.mix(self.function_call(scope, UINT64, f) or "0", UINT64)

    def call_statement(self, scope, depth):
        routines = scope.all_functions()
        if routines:
            self.call_routine(scope, self.random.choice(routines))
        else:
            self.assignment(scope, depth)

    def if_statement(self, scope, depth):
        self.emit("if %s then" % self.expression(BOOL, scope, 1))
        self.block(scope, self.random.randint(1, 3), depth + 1)
        if self.chance(0.5):
            self.emit("end")
            self.emit("else")
            self.block(scope, self.random.randint(1, 3), depth + 1)
        self.emit("end;")

    def loop_counter(self, scope, t):
        """A counter of its own for one loop, declared among the routine's variables."""
        v = Variable(self.fresh("c"), t, writable=False)
        scope.loop_counters.append(v)
        return v

    def labelled(self, kind):
        if self.chance(0.3):
            label = self.fresh("lp")
            self.loop_labels.append((label, kind))
            return label
        return None

    def end_loop(self, label):
        if label:
            self.loop_labels.pop()

    def for_statement(self, scope, depth):
        t = self.random.choice(INT_TYPES)
        c = self.loop_counter(scope, t)
        low = self.random.randint(0, 3) if not t.signed else self.random.randint(-3, 3)
        bound = "((%s and 7) + %d)" % (self.typed(t, scope, 2), max(low, 0))
        label = self.labelled("for")
        prefix = "%s: " % label if label else ""
        if self.chance(0.7):
            self.emit("%sfor %s := %s to %s do" % (prefix, c.name, self.literal_of(low), bound))
        else:
            self.emit("%sfor %s := %s downto %s do" % (prefix, c.name, bound, self.literal_of(low)))
        body = self.inner_scope(scope, c)
        self.block(body, self.random.randint(1, 4), depth + 1)
        self.emit("end;")
        self.end_loop(label)

    def literal_of(self, value):
        return "(%d)" % value if value < 0 else str(value)

    def inner_scope(self, scope, counter):
        inner = Scope(scope)
        inner.counters.append(counter)
        return inner

    def while_statement(self, scope, depth):
        t = self.random.choice([INT32, INT64] + INT_TYPES)
        c = self.loop_counter(scope, t)
        n = self.random.randint(1, 6)
        self.emit("%s := 0;" % c.name)
        label = self.labelled("while")
        prefix = "%s: " % label if label else ""
        self.emit("%swhile (%s < %d) and %s do" % (prefix, c.name, n, self.expression(BOOL, scope, 2)))
        body = self.inner_scope(scope, c)
        self.emit("begin")
        self.indent += 1
        # Counted first, so that continuing the loop counts too.
        self.emit("%s := %s + 1;" % (c.name, c.name))
        self.statements(body, self.random.randint(1, 4), depth + 1)
        self.indent -= 1
        self.emit("end;")
        self.end_loop(label)

    def repeat_statement(self, scope, depth):
        t = self.random.choice(INT_TYPES)
        c = self.loop_counter(scope, t)
        n = self.random.randint(1, 6)
        self.emit("%s := 0;" % c.name)
        label = self.labelled("repeat")
        prefix = "%s: " % label if label else ""
        self.emit("%srepeat" % prefix)
        body = self.inner_scope(scope, c)
        self.indent += 1
        self.emit("%s := %s + 1;" % (c.name, c.name))
        self.statements(body, self.random.randint(1, 4), depth + 1)
        self.indent -= 1
        self.emit("until (%s >= %d) or %s;" % (c.name, n, self.expression(BOOL, scope, 2)))
        self.end_loop(label)

    def case_statement(self, scope, depth):
        t = self.random.choice(INT_TYPES)
        self.emit("case (%s and 7) of" % self.typed(t, scope, 1))
        self.indent += 1
        labels = list(range(8))
        self.random.shuffle(labels)
        arms = []
        while labels and len(arms) < 4:
            r = self.random.random()
            if r < 0.5:
                arms.append(str(labels.pop()))
            elif r < 0.75 and len(labels) >= 2:
                a, b = labels.pop(), labels.pop()
                arms.append("%d, %d" % (a, b))
            else:
                a = labels.pop()
                b = a + 1
                if b in labels:
                    labels.remove(b)
                    arms.append("%d..%d" % (a, b))
                else:
                    arms.append(str(a))
        for i, arm in enumerate(arms):
            self.emit("%s:" % arm)
            self.block(scope, self.random.randint(1, 2), depth + 1)
            self.emit("end;" if i + 1 < len(arms) else "end")
        # A case over an integer must say what the rest of its domain does.
        self.indent -= 1
        self.emit("else")
        self.indent += 1
        self.block(scope, self.random.randint(1, 2), depth + 1)
        self.emit("end")
        self.indent -= 1
        self.emit("end;")

    def string_statement(self, scope):
        target = self.place(STRING, scope, 1, True)
        if not target:
            self.assignment(scope, 1)
            return
        r = self.random.random()
        if r < 0.4:
            self.emit("%s := %s;" % (target, self.string_literal()))
        elif r < 0.8:
            other = self.place(STRING, scope, 1, False) or self.string_literal()
            # Kept short: a string that doubles in a loop would grow without bound.
            self.emit("if Length(%s) < 40 then %s := %s + %s;" % (other, target, other, self.string_literal()))
        else:
            self.emit("if Length(%s) > 8 then %s := %s;" % (target, target, self.string_literal()))

    def aggregate_copy(self, scope):
        aggregates = [v for v in scope.all_variables() if v.type.kind in ("record", "array") and v.writable]
        if not aggregates:
            self.assignment(scope, 1)
            return
        target = self.random.choice(aggregates)
        source = self.place(target.type, scope, 1, False)
        if source and source != target.name:
            self.emit("%s := %s;" % (target.name, source))
        else:
            self.assignment(scope, 1)

    # ---- routines ------------------------------------------------------------------------------

    def routine(self, scope, depth, statements):
        """Declares one function or procedure (with nested ones), visible in `scope` afterwards."""
        name = self.fresh("nf" if depth else "f")
        parameters = []
        for _ in range(self.random.randint(0, 4)):
            t = self.variable_type()
            parameters.append(Variable(self.fresh("p"), t))
        result = self.random.choice(ALL_INTS) if self.chance(0.6) else None
        function = Function(name, parameters, result, depth)
        text = ", ".join("%s : %s" % (p.name, p.type.name) for p in parameters)
        if result:
            self.emit("function %s(%s) : %s;" % (name, text, result.name))
        else:
            self.emit("procedure %s(%s);" % (name, text))
        body = Scope(scope)
        body.loop_counters = []
        locals_ = [Variable(self.fresh("l"), self.variable_type()) for _ in range(self.random.randint(1, 6))]
        body.variables = parameters + locals_
        # The result is written like a variable of its type, in the routine's own statements only.
        statements_scope = Scope(body)
        if result:
            statements_scope.variables.append(Variable(name, result, readable=False))
        # The body is written before the declarations it needs (the loop counters), then both.
        declarations_at = len(self.lines)
        saved_indent = self.indent
        self.indent += 1
        nested_count = self.random.randint(0, self.profile["nested"]) if depth < self.profile["depth"] else 0
        for _ in range(nested_count):
            self.routine(body, depth + 1, max(3, statements // 2))
        self.indent -= 1
        self.emit("begin")
        self.indent += 1
        if result:
            self.emit("%s := 0;" % name)
        self.emit("fuel := fuel + 1;")
        self.emit("if fuel < %d then" % FUEL_LIMIT)
        self.emit("begin")
        self.indent += 1
        self.statements(statements_scope, statements, 1, body.functions)
        for v in locals_ + parameters:
            if self.chance(0.5):
                self.mix_variable(v, body)
        self.indent -= 1
        self.emit("end;")
        self.indent -= 1
        self.emit("end;")
        declarations = ["var"] + ["  %s : %s;" % (v.name, v.type.name) for v in locals_ + body.loop_counters]
        self.lines[declarations_at:declarations_at] = ["  " * saved_indent + d for d in declarations]
        # Once declared, callable by what follows (the routine's own body does not call itself).
        scope.functions.append(function)

    def leaf_function(self):
        """A small function of its parameters alone, which the inliner may copy into its callers:
        some parameters it writes before reading, some it never reads."""
        name = self.fresh("h")
        parameters = [Variable(self.fresh("p"), self.random.choice(INT_TYPES))]
        for _ in range(self.random.randint(0, 2)):
            t = self.random.choice(ALL_INTS + [FLOAT, BOOL] + self.records[:1])
            parameters.append(Variable(self.fresh("p"), t))
        result = self.random.choice(ALL_INTS)
        self.emit("function %s(%s) : %s;" % (name, ", ".join("%s : %s" % (p.name, p.type.name) for p in parameters),
                                            result.name))
        body = Scope()
        body.variables = list(parameters)
        statements = Scope(body)
        statements.variables.append(Variable(name, result, readable=False))
        self.emit("begin")
        self.indent += 1
        for _ in range(self.random.randint(0, 2)):
            p = self.random.choice(parameters)
            if p.type.kind == "int":
                self.emit("%s := %s;" % (p.name, self.expression(p.type, body, 2)))
        if self.chance(0.4):
            self.emit("if %s then %s := %s else %s := %s" % (
                self.expression(BOOL, body, 2), name, self.expression(result, body, 2), name,
                self.expression(result, body, 2)))
        else:
            self.emit("%s := %s" % (name, self.expression(result, body, 1)))
        self.indent -= 1
        self.emit("end;")
        self.leaves.append(Function(name, parameters, result, 0))

    def program(self):
        name = "rp%d" % self.seed
        self.emit("program %s;" % name)
        self.emit("imp WriteLn, Length : std;")
        self.make_types()
        top = Scope()
        # One global of every scalar type, so that an expression of any type can be typed by a
        # variable, and a few more of any type.
        globals_ = [Variable(self.fresh("g"), t) for t in ALL_INTS + [BOOL, FLOAT, STRING]]
        globals_ += [Variable(self.fresh("g"), self.variable_type()) for _ in range(self.random.randint(2, 8))]
        top.variables = list(globals_)
        self.emit("var")
        declarations_at = len(self.lines)
        self.indent += 1
        for v in globals_:
            self.emit("%s : %s;" % (v.name, v.type.name))
        self.emit("ck : uint64;")
        self.emit("fuel : int64;")
        self.indent -= 1
        self.emit("procedure mix(v : uint64);")
        self.emit("begin")
        self.emit("  ck := (ck xor v) * 1099511628211 + 7")
        self.emit("end;")
        self.emit("function clampf(x : float64) : float64;")
        self.emit("begin")
        self.emit("  if (x > 1.0e9) or (x < -1.0e9) or (x # x) then clampf := 0.5 else clampf := x")
        self.emit("end;")
        for _ in range(self.random.randint(1, 5)):
            self.leaf_function()
        count = max(2, int(self.random.randint(3, 7) * self.size))
        for _ in range(count):
            self.routine(top, 0, max(3, int(self.random.randint(3, 9) * self.size)))
        self.emit("begin")
        self.indent += 1
        for v in globals_:
            if v.type.scalar():
                self.emit("%s := %s;" % (v.name, self.literal(v.type)))
        self.statements(top, max(4, int(self.random.randint(6, 14) * self.size)), 1, top.functions * 2)
        for v in globals_:
            self.mix_variable(v, top)
        self.emit('WriteLn("%llu", ck);')
        self.emit("exit := (ck and 127) as int32")
        self.indent -= 1
        self.emit("end.")
        counters = ["  %s : %s;" % (v.name, v.type.name) for v in top.loop_counters]
        self.lines[declarations_at:declarations_at] = counters
        return "\n".join(self.lines) + "\n"


def generate(seed, size="medium"):
    return Generator(seed, size).program()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("seed", type=int)
    parser.add_argument("--size", choices=["small", "medium", "large"], default="medium")
    arguments = parser.parse_args()
    sys.stdout.write(generate(arguments.seed, arguments.size))


if __name__ == "__main__":
    main()
