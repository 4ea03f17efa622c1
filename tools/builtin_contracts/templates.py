"""The generic templates of the built-in set, as Vorn source text.

Each entry is (name, kind, type parameters, private, body); a type parameter is (name, constraint
words). A body is the template's declaration: a function, procedure or generator for kind
"function", one type entry for kind "type". The imports a body needs are derived from it: every std
function it calls by its bare name, every std type it names, every namespace whose members it
calls qualified ("cstd.Sqrt"), and the error domain it names after "fails".
"""

import re

from contract import template

# The functions of the library std, which templates must import by name.
STD_NAMES = set()


def _std_names():
    if not STD_NAMES:
        import defaults
        for line in defaults.STD_INTRINSICS.strip().splitlines():
            STD_NAMES.add(line.split("=")[0])
        for row in defaults.STD_RUNTIME:
            STD_NAMES.add(row[0])
        for row in defaults.CONSOLE:
            STD_NAMES.add(row[0])
    return STD_NAMES


QUALIFIED = ("cstd", "limits", "arrays", "strings", "files", "net", "math", "utf")
STD_TYPES = ("CFile", "CDir", "Bytes")
# The error domains a fallible template names after "fails", by the namespace that declares them.
ERROR_DOMAINS = {"OsError": "posix"}


def derive_imports(body, own_names):
    """The imports that a body needs, in order of first use."""
    out, seen = [], set()
    uses = []
    for m in re.finditer(r"\bfails\s+([A-Za-z][A-Za-z0-9_]*)", body):
        if m.group(1) in ERROR_DOMAINS:
            uses.append((m.start(1), (m.group(1), ERROR_DOMAINS[m.group(1)])))
    for m in re.finditer(r"\b(%s)\b" % "|".join(STD_TYPES), body):
        uses.append((m.start(), (m.group(1), "std")))
    for m in re.finditer(r"\b([A-Za-z][A-Za-z0-9_]*)(\.[A-Za-z][A-Za-z0-9_]*)?\s*\(", body):
        head, member = m.group(1), m.group(2)
        if member and head in QUALIFIED:
            key = (".", head)
        elif not member and head in _std_names() and head not in own_names:
            key = (head, "std")
        else:
            continue
        uses.append((m.start(), key))
    for _, key in sorted(uses):
        if key not in seen:
            seen.add(key)
            out.append({"name": key[0], "namespace": key[1]})
    return out


def build(entries, own_names=(), description=None):
    own = {e[0] for e in entries} | set(own_names)
    out = []
    for name, kind, tparams, private, body in entries:
        text = _dedent(body)
        desc = description(name) if description else ""
        out.append(template(name, kind, tparams, text, imports=derive_imports(text, own), private=private,
                            description=desc))
    return out


def _dedent(body):
    lines = body.strip("\n").splitlines()
    indent = min(len(l) - len(l.lstrip()) for l in lines if l.strip())
    return "\n".join(l[indent:] for l in lines)


BITS = ["bits", "integral", "convertible"]

BITS_TEMPLATES = [
    ("CountOnes", "function", [("T", BITS)], False, """
        function CountOnes(x : T): int64;
        var
          v : T;
          n : int64;
        begin
          v := x;
          n := 0;
          while v # 0 do
          begin
            v := v and (v - 1);
            n := n + 1
          end;
          CountOnes := n
        end;
    """),
    ("LeadingZeros", "function", [("T", BITS)], False, """
        function LeadingZeros(x : T): int64;
        var
          v : T;
          n : int64;
        begin
          v := x;
          n := SizeOf(x) * 8;
          while v # 0 do
          begin
            v := v shr 1;
            n := n - 1
          end;
          LeadingZeros := n
        end;
    """),
    ("TrailingZeros", "function", [("T", BITS)], False, """
        function TrailingZeros(x : T): int64;
        var
          v : T;
          n, width : int64;
        begin
          v := x;
          n := 0;
          width := SizeOf(x) * 8;
          while (n < width) and ((v and 1) = 0) do
          begin
            v := v shr 1;
            n := n + 1
          end;
          TrailingZeros := n
        end;
    """),
    ("Parity", "function", [("T", BITS)], False, """
        function Parity(x : T): bool;
        begin
          Parity := odd CountOnes(x)
        end;
    """),
    ("IsSingleBit", "function", [("T", BITS)], False, """
        function IsSingleBit(x : T): bool;
        begin
          IsSingleBit := (x # 0) and ((x and (x - 1)) = 0)
        end;
    """),
    ("RotateLeft", "function", [("T", BITS)], False, """
        function RotateLeft(x : T, n : int64): T;
        var
          width, k : int64;
        begin
          width := SizeOf(x) * 8;
          k := n mod width;
          if k < 0 then
            k := k + width;
          if k = 0 then
            RotateLeft := x
          else
            RotateLeft := (x shl k) or (x shr (width - k))
        end;
    """),
    ("RotateRight", "function", [("T", BITS)], False, """
        function RotateRight(x : T, n : int64): T;
        var
          width, k : int64;
        begin
          width := SizeOf(x) * 8;
          k := n mod width;
          if k < 0 then
            k := k + width;
          if k = 0 then
            RotateRight := x
          else
            RotateRight := (x shr k) or (x shl (width - k))
        end;
    """),
    ("ReverseBits", "function", [("T", BITS)], False, """
        function ReverseBits(x : T): T;
        var
          v, r : T;
          i : int64;
        begin
          v := x;
          r := 0;
          for i := 1 to SizeOf(x) * 8 do
          begin
            r := (r shl 1) or (v and 1);
            v := v shr 1
          end;
          ReverseBits := r
        end;
    """),
    ("ReverseBytes", "function", [("T", BITS)], False, """
        function ReverseBytes(x : T): T;
        var
          v, r : T;
          i : int64;
        begin
          v := x;
          r := 0;
          for i := 1 to SizeOf(x) do
          begin
            r := (r shl 8) or (v and 255);
            v := v shr 8
          end;
          ReverseBytes := r
        end;
    """),
    ("Extract", "function", [("T", BITS)], False, """
        function Extract(x : T, mask : T): T;
        var
          r, one : T;
          i, k : int64;
        begin
          r := 0;
          one := 1;
          k := 0;
          for i := 0 to SizeOf(x) * 8 - 1 do
            if ((mask shr i) and 1) # 0 then
            begin
              if ((x shr i) and 1) # 0 then
                r := r or (one shl k);
              k := k + 1
            end;
          Extract := r
        end;
    """),
    ("Deposit", "function", [("T", BITS)], False, """
        function Deposit(x : T, mask : T): T;
        var
          r, one : T;
          i, k : int64;
        begin
          r := 0;
          one := 1;
          k := 0;
          for i := 0 to SizeOf(x) * 8 - 1 do
            if ((mask shr i) and 1) # 0 then
            begin
              if ((x shr k) and 1) # 0 then
                r := r or (one shl i);
              k := k + 1
            end;
          Deposit := r
        end;
    """),
]

BITS_DESCRIPTIONS = {
    "CountOnes": "the number of set bits of a value",
    "LeadingZeros": "the number of clear bits above the highest set bit",
    "TrailingZeros": "the number of clear bits below the lowest set bit",
    "Parity": "whether a value has an odd number of set bits",
    "IsSingleBit": "whether exactly one bit of a value is set",
    "RotateLeft": "rotates the bits of a value towards the high end",
    "RotateRight": "rotates the bits of a value towards the low end",
    "ReverseBits": "the bits of a value in reverse order",
    "ReverseBytes": "the bytes of a value in reverse order",
    "Extract": "gathers the bits selected by a mask into the low bits",
    "Deposit": "scatters the low bits into the positions selected by a mask",
}


def bits_templates():
    return build(BITS_TEMPLATES, description=BITS_DESCRIPTIONS.get)


CSTD_MATH_TEMPLATES = [
    ("Min", "function", [("T", ["ordered"])], False, """
        function Min(a, b : T): T;
        begin
          if b < a then
            Min := b
          else
            Min := a
        end;
    """),
    ("Max", "function", [("T", ["ordered"])], False, """
        function Max(a, b : T): T;
        begin
          if b > a then
            Max := b
          else
            Max := a
        end;
    """),
    ("Sqr", "function", [("T", ["numeric"])], False, """
        function Sqr(x : T): T;
        begin
          Sqr := x * x
        end;
    """),
    ("Sign", "function", [("T", ["numeric", "ordered"])], False, """
        function Sign(x : T): int32;
        begin
          if x > (0 as T) then
            Sign := 1
          else if x < (0 as T) then
            Sign := -1
          else
            Sign := 0
        end;
    """),
    ("Frac", "function", [], False, """
        function Frac(x : float64): float64;
        begin
          Frac := x - Int(x)
        end;
    """),
]

CSTD_MATH_DESCRIPTIONS = {
    "Min": "the lesser of two values",
    "Max": "the greater of two values",
    "Sqr": "the square of a value",
    "Sign": "-1, 0 or 1 by the sign of a value",
    "Frac": "the fractional part of a number",
}


def cstd_math_templates():
    return build(CSTD_MATH_TEMPLATES, description=CSTD_MATH_DESCRIPTIONS.get)
