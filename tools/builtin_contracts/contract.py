"""Builders for contract records: type references, parameters, functions, types, constants and
generic templates, written with their keys in the order the contract writer uses.

Type spellings used by the tables:
  i8 i16 i32 i64 u8 u16 u32 u64 f32 f64 bool unicode string stringpart   built-in types
  void                 the void type
  *T                   a pointer to T ("*void" is an untyped pointer)
  c*T                  a read-only pointer to T (passed call_by_constant_value)
  []T                  a dynamic array of T
  vec T / mat T        a dynamic vector / matrix of T
  Name, lib.Name       a named type of the same library / of library lib
"""

import re

BUILTIN = {
    "i8": "int8", "i16": "int16", "i32": "int32", "i64": "int64",
    "u8": "uint8", "u16": "uint16", "u32": "uint32", "u64": "uint64",
    "f32": "float32", "f64": "float64", "bool": "bool", "unicode": "unicode",
    "string": "string", "stringpart": "stringpart", "stringbuffer": "stringbuffer",
}


def ref(spelling):
    """The type reference of a spelling; the empty spelling is the empty kind."""
    s = spelling.strip()
    if s == "":
        return {"kind": ""}
    if s == "void":
        return {"kind": "void"}
    if s.startswith("c*"):
        return {"kind": "const_pointer", "to": ref(s[2:])}
    if s.startswith("*"):
        return {"kind": "pointer", "to": ref(s[1:])}
    if s.startswith("[]"):
        return {"kind": "dynamic_array", "element": ref(s[2:])}
    if s.startswith("vec "):
        return {"kind": "dynamic_vector", "element": ref(s[4:])}
    if s.startswith("mat "):
        return {"kind": "dynamic_matrix", "element": ref(s[4:])}
    if s in BUILTIN:
        return {"kind": "builtin", "name": BUILTIN[s]}
    if re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)?", s):
        return {"kind": "named", "name": s}
    raise ValueError("bad type spelling %r" % spelling)


def params(text):
    """Parameters written "name type; name type"; "none" or "" for none."""
    out = []
    text = text.strip()
    if text in ("", "none"):
        return out
    for part in text.split(";"):
        name, _, spelling = part.strip().partition(" ")
        reference = ref(spelling)
        mode = "call_by_constant_value" if reference["kind"] == "const_pointer" else "call_by_value"
        out.append({"name": name, "type": reference, "passing_mode": mode})
    return out


def function(name, utf8, utf32, parameters, result, description, variadic=False, format_string="none",
             format_index=0, intrinsic="", parks=False, errors=None, blocking=False, effects=None,
             interface_file=""):
    f = {
        "language_name": name,
        "external_name_utf8": utf8,
        "external_name_utf32": utf32,
        "parameters": parameters,
        "return_type": ref(result),
        "variadic": variadic,
        "format_string": format_string,
    }
    if format_index:
        f["format_string_index"] = format_index
    if intrinsic:
        f["intrinsic"] = intrinsic
    if parks:
        f["parks"] = True
    if errors is not None:
        f["errors"] = errors
    if blocking:
        f["blocking"] = True
    if effects is not None:
        f["effects"] = effects
    f["description"] = description
    if interface_file:
        f["interface_file"] = interface_file
    f["abi"] = {}
    return f


def errors(convention="", domain=""):
    e = {}
    if convention:
        e["convention"] = convention
    if domain:
        e["domain"] = domain
    return e


def layout(size, alignment, offsets):
    out = {"size": size, "alignment": alignment}
    if offsets:
        out["fields"] = [{"name": n, "offset": o} for n, o in offsets]
    return out


def record_fields(text):
    """Fields written "Name type; Name type"."""
    out = []
    for part in text.split(";"):
        part = part.strip()
        if part:
            name, _, spelling = part.partition(" ")
            out.append({"name": name, "type": ref(spelling)})
    return out


def record(name, fields, description, packed=False, with_layout=None):
    """A record; with_layout is (size, alignment, [(field, offset)...]) or None."""
    t = {"name": name, "kind": "record"}
    if packed:
        t["packed"] = True
    t["fields"] = record_fields(fields)
    if with_layout is not None:
        t["layout"] = layout(*with_layout)
    t["description"] = description
    return t


def variant_record(name, variants, description):
    """A record given by per-architecture shapes: {arch: (packed, fields, (size, align, offsets))}."""
    shapes = {}
    for arch, (packed, fields, lay) in variants.items():
        v = {}
        if packed:
            v["packed"] = True
        v["fields"] = record_fields(fields)
        v["layout"] = layout(*lay)
        shapes[arch] = v
    return {"name": name, "kind": "record", "variants": shapes, "description": description}


def enum(name, literals, description, base="i32"):
    return {"name": name, "kind": "enum", "base_type": ref(base),
            "literals": [{"name": n} for n in literals], "description": description}


def error_domain(name, codes, description, base="i32"):
    return {"name": name, "kind": "error_domain", "base_type": ref(base),
            "literals": [{"name": n} for n in codes], "description": description}


def dynamic_array(name, element, description):
    return {"name": name, "kind": "dynamic_array", "element_type": ref(element), "description": description}


def static_array(name, element, low, high, description, index="i32"):
    return {"name": name, "kind": "array", "element_type": ref(element),
            "dimensions": [{"index_type": ref(index), "lower_bound": low, "upper_bound": high}],
            "description": description}


def wide_integer(name, width, signed, description):
    t = {"name": name, "kind": "wide_integer", "width": width}
    if signed:
        t["signed"] = True
    t["description"] = description
    return t


def constant(name, spelling, value=None, values=None, encodings=None, description=""):
    c = {"name": name, "type": ref(spelling)}
    if value is not None:
        c["value"] = value
    if values:
        c["values"] = values
    if encodings:
        c["encodings"] = encodings
    c["description"] = description
    return c


def template(name, kind, type_parameters, body, imports=(), private=False, description=""):
    """type_parameters: [(name, [constraints])] or [(name, "value type")]."""
    tps = []
    for pname, spec in type_parameters:
        p = {"name": pname}
        if isinstance(spec, str):
            p["value_type"] = spec
        elif spec:
            p["constraints"] = list(spec)
        tps.append(p)
    t = {"name": name, "kind": kind, "type_parameters": tps, "body": body}
    if imports:
        t["imports"] = [dict(i) for i in imports]
    if private:
        t["private"] = True
    t["description"] = description
    return t


def library(name, language, kind, protected, types=None, constants=None, functions=None, templates=None,
            requires=(), flags=()):
    contract = {"link": {"static": {"flags": list(flags)}, "shared": {"flags": list(flags)}}}
    if types:
        contract["types"] = types
    if constants:
        contract["constants"] = constants
    contract["functions"] = functions or []
    if templates:
        contract["generic_templates"] = templates
    if requires:
        contract["requires"] = list(requires)
    entry = {"name": name, "language": language, "type": kind}
    if protected:
        entry["import_protected"] = True
    entry["contract"] = contract
    return entry


def contract_file(description, libraries):
    return {"description": description, "libraries": libraries}
