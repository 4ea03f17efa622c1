"""The standard library contract, in the form the compiler writes for the libraries it builds: one
file per string encoding that differ only in the functions' linkage names."""

from contract import (constant, contract_file, dynamic_array, enum, error_domain, function, library, params,
                      record, static_array, wide_integer, ref)
import stdlib_templates
import templates

OS = "posix.OsError"

# library: (requires, types, constants, functions)
# A function row: (name, parameters, result, error domain or "", may suspend).
LIBRARIES = [
    ("arrays", [], [], [], []),
    ("files", ["posix"], [
        enum("FileMode", ["ModeRead", "ModeWrite", "ModeAppend"], "how a file is opened"),
        record("File", "Handle *std.CFile; Mode FileMode; Open bool", "an open file"),
        dynamic_array("NameList", "string", "a list of names"),
    ], [], [
        ("Open", "path string; mode FileMode", "File", OS, False),
        ("Exists", "path string", "bool", "", False),
        ("IsOpen", "f File", "bool", "", False),
        ("Close", "f *File", "void", OS, False),
        ("Flush", "f *File", "void", OS, False),
        ("AtEnd", "f *File", "bool", "", False),
        ("WriteText", "f *File; text string", "void", OS, False),
        ("WriteLine", "f *File; text string", "void", OS, False),
        ("ReadLine", "f *File", "string", OS, False),
        ("ReadAllText", "f *File", "string", OS, False),
        ("Seek", "f *File; offset i64", "void", OS, False),
        ("Position", "f *File", "i64", OS, False),
        ("Size", "f *File", "i64", OS, False),
        ("Rewind", "f *File", "void", OS, False),
        ("Erase", "path string", "void", OS, False),
        ("Rename", "source string; target string", "void", OS, False),
        ("StdIn", "none", "File", "", False),
        ("StdOut", "none", "File", "", False),
        ("StdErr", "none", "File", "", False),
        ("Entries", "path string", "NameList", OS, False),
        ("Directories", "path string", "NameList", OS, False),
    ]),
    ("integers", [], [
        wide_integer("int128", 128, True, "a signed integer of 128 bits"),
        wide_integer("uint128", 128, False, "an unsigned integer of 128 bits"),
        wide_integer("int256", 256, True, "a signed integer of 256 bits"),
        wide_integer("uint256", 256, False, "an unsigned integer of 256 bits"),
        dynamic_array("LimbList", "u64", "the 64-bit limbs of a magnitude, least significant first"),
        record("bigint", "Negative bool; Limbs LimbList", "an integer of any size"),
    ], [], [
        ("FromInteger", "x i64", "bigint", "", False),
        ("Text", "x bigint", "string", "", False),
        ("Parse", "text string; result *bigint", "bool", "", False),
        ("Compare", "a bigint; b bigint", "i32", "", False),
        ("Add", "a bigint; b bigint", "bigint", "", False),
        ("Subtract", "a bigint; b bigint", "bigint", "", False),
        ("Multiply", "a bigint; b bigint", "bigint", "", False),
        ("DivMod", "a bigint; b bigint; quotient *bigint; remainder *bigint", "void", "", False),
        ("Divide", "a bigint; b bigint", "bigint", "", False),
        ("Modulo", "a bigint; b bigint", "bigint", "", False),
        ("Pow", "x bigint; exponent i64", "bigint", "", False),
    ]),
    ("linalg", ["cstd"], [
        # The runtime's C gives the domain this id in its failure words; a caller rewrites it
        # into its own build's id.
        dict(error_domain("LinalgError", ["Singular", "NotSquare", "ShapeMismatch", "NotPositiveDefinite"],
                          "the failures of linear algebra"), library_domain_id=1),
        record("QrDecomposition", "Q mat f64; R mat f64", "a matrix as the product of an orthogonal and an "
               "upper triangular matrix"),
    ], [], [
        ("Solve", "a mat f64; b vec f64", "vec f64", "LinalgError", False),
        ("Invert", "a mat f64", "mat f64", "LinalgError", False),
        ("Cholesky", "a mat f64", "mat f64", "LinalgError", False),
        ("Qr", "a mat f64", "QrDecomposition", "LinalgError", False),
    ]),
    ("maps", [], [
        dynamic_array("MapIndex", "i64", "slot numbers of a map"),
    ], [], []),
    ("math", ["cstd"], [
        error_domain("MathError", ["DomainError", "EmptyInput", "ShapeMismatch"], "the failures of numeric code"),
    ], [
        constant("Pi", "f64", value=3.141592653589793, description="the ratio of a circle's circumference to "
                 "its diameter"),
        constant("Tau", "f64", value=6.283185307179586, description="two times pi"),
        constant("E", "f64", value=2.718281828459045, description="the base of the natural logarithm"),
        constant("Epsilon64", "f64", value=2.220446049250313e-16, description="the distance from 1 to the next "
                 "float64"),
        constant("Epsilon32", "f32", value=1.1920928955078125e-07, description="the distance from 1 to the next "
                 "float32"),
        constant("ReductionBlock", "i64", value=256, description="the number of elements that sums add up "
                 "before they join the running total"),
    ], []),
    ("net", ["posix", "strings"], [
        static_array("Window", "u8", 0, 65535, "the read buffer of a connection"),
        record("Address", "Host u32; Port u16", "an IPv4 address and port, in host byte order"),
        record("Listener", "Fd i32; Port u16; Open bool", "a listening socket"),
        record("Connection", "Fd i32; Open bool; Reason i32; Next i64; Pending i64; Buffer Window",
               "a connected socket with its read buffer"),
        record("FrameHeader", "Version u8; Kind u8; Length u32", "the header of a frame of a value stream"),
        enum("ShutdownMode", ["ShutRead", "ShutWrite", "ShutBoth"], "which direction of a connection to end"),
    ], [
        constant("WindowSize", "i64", value=65536, description="the size of the read buffer of a connection"),
        constant("FrameVersion", "u8", value=1, description="the version of the frame format"),
        constant("FrameValue", "u8", value=1, description="the kind of a frame that carries a value"),
        constant("FrameEnd", "u8", value=2, description="the kind of a frame that ends a stream"),
        constant("FrameFail", "u8", value=3, description="the kind of a frame that ends a stream with a failure"),
    ], [
        ("Loopback", "port u16", "Address", "", False),
        ("ParseAddress", "text string; result *Address", "bool", "", False),
        ("Resolve", "name string; port u16", "Address", OS, False),
        ("AddressText", "a Address", "string", "", False),
        ("ListenTcp", "a Address; backlog i32", "Listener", OS, False),
        ("Port", "l Listener", "u16", "", False),
        ("Accept", "l *Listener; c *Connection", "void", OS, True),
        ("DialTcpAt", "a Address; c *Connection", "void", OS, True),
        ("DialTcp", "host string; port u16; c *Connection", "void", OS, True),
        ("ListenIpc", "name string", "Listener", OS, False),
        ("DialIpc", "name string; c *Connection", "void", OS, True),
        ("IsOpen", "c *Connection", "bool", "", False),
        ("IsListening", "l Listener", "bool", "", False),
        ("Close", "c *Connection", "void", OS, False),
        ("CloseListener", "l *Listener", "void", "", False),
        ("Shutdown", "c *Connection; mode ShutdownMode", "void", OS, False),
        ("WriteBytes", "c *Connection; data std.Bytes", "void", OS, True),
        ("ReadBytes", "c *Connection; count i64", "std.Bytes", OS, True),
        ("ReadFully", "c *Connection; count i64", "std.Bytes", OS, True),
        ("WriteText", "c *Connection; text string", "void", OS, True),
        ("WriteLine", "c *Connection; text string", "void", OS, True),
        ("ReadLine", "c *Connection", "string", OS, True),
        ("WriteEnd", "c *Connection", "void", OS, True),
        ("WriteFail", "c *Connection; reason i32", "void", OS, True),
        ("ClosingReason", "c *Connection", "i32", "", False),
        ("Descriptor", "c *Connection", "i32", "", False),
        ("ListenerDescriptor", "l Listener", "i32", "", False),
    ]),
    ("paths", [], [], [], [
        ("Join", "head string; tail string", "string", "", False),
        ("DirName", "path string", "string", "", False),
        ("BaseName", "path string", "string", "", False),
        ("Extension", "path string", "string", "", False),
    ]),
    ("random", ["limits", "arrays", "cstd"], [
        record("Rng", "State u64; Increment u64", "the state of a random number generator"),
    ], [], [
        ("Seeded", "seed u64", "Rng", "", False),
        ("Next", "rng *Rng", "u64", "", False),
        ("RangeInt", "rng *Rng; low i64; high i64", "i64", "", False),
        ("Float", "rng *Rng", "f64", "", False),
    ]),
    ("regex", ["arrays"], [
        # The runtime's C gives the domain this id in its failure words; a caller rewrites it
        # into its own build's id.
        dict(error_domain("RegexError", ["InvalidPattern", "UnbalancedGroup", "TooManyStates"],
                          "the failures of compiling a pattern"), library_domain_id=1),
        record("Match", "Found bool; Start i64; Stop i64; Groups IntList", "one match of a pattern in a text"),
        record("Instruction", "Op OpCode; Low u32; High u32; Next i32; Alternative i32",
               "one step of a compiled pattern"),
        record("Regex", "Program InstructionList; GroupCount i32; Anchored bool", "a compiled pattern"),
        record("MatchCursor", "Pattern *Regex; Text string; Offset i64; Done bool",
               "the position of a walk over the matches or parts of a text"),
        enum("OpCode", ["OpChar", "OpRange", "OpAny", "OpSplit", "OpJump", "OpSave", "OpMatch"],
             "the operation of a step of a compiled pattern"),
        dynamic_array("InstructionList", "Instruction", "the steps of a compiled pattern"),
        dynamic_array("IntList", "i64", "a list of offsets"),
        dynamic_array("StringList", "string", "a list of strings"),
    ], [], [
        ("Compile", "pattern string", "Regex", "RegexError", False),
        ("MatchStart", "r *Regex; text string", "MatchCursor", "", False),
        ("Matching", "c *MatchCursor", "bool", "", False),
        ("NextMatch", "c *MatchCursor", "Match", "", False),
        ("Group", "m Match; text string; index i32", "string", "", False),
        ("GroupPart", "m Match; text string; index i32", "stringpart", "", False),
        ("Find", "r *Regex; text string", "Match", "", False),
        ("Matches", "r *Regex; text string", "bool", "", False),
        ("Count", "r *Regex; text string", "i64", "", False),
        ("Replace", "r *Regex; text string; replacement string", "string", "", False),
        ("ReplaceFirst", "r *Regex; text string; replacement string", "string", "", False),
        ("Split", "r *Regex; text string", "StringList", "", False),
        ("SplitStart", "r *Regex; text string", "MatchCursor", "", False),
        ("Splitting", "c *MatchCursor", "bool", "", False),
        ("NextPart", "c *MatchCursor", "stringpart", "", False),
    ]),
    ("streams", [], [], [], []),
    ("strings", [], [
        dynamic_array("Parts", "string", "the parts of a split string"),
        record("SplitCursor", "Text string; Separator string; Position i64; Offset i64; Active bool",
               "the position of a walk over the parts of a string"),
    ], [], [
        ("Copy", "s string; index i64; count i64", "string", "", False),
        ("SplitStart", "s string; separator string", "SplitCursor", "", False),
        ("Splitting", "c *SplitCursor", "bool", "", False),
        ("NextPart", "c *SplitCursor", "stringpart", "", False),
        ("Pos", "needle string; s string", "i64", "", False),
        ("Insert", "source string; s string; index i64", "string", "", False),
        ("Delete", "s string; index i64; count i64", "string", "", False),
        ("Str", "x i64", "string", "", False),
        ("Val", "s string; result *i64", "bool", "", False),
        ("Strf", "x f64; digits i32", "string", "", False),
        ("Valf", "s string; result *f64", "bool", "", False),
        ("Contains", "s string; part string", "bool", "", False),
        ("StartsWith", "s string; prefix string", "bool", "", False),
        ("EndsWith", "s string; suffix string", "bool", "", False),
        ("Split", "s string; separator string", "Parts", "", False),
        ("Join", "parts Parts; separator string", "string", "", False),
        ("Replace", "s string; pattern string; replacement string", "string", "", False),
        ("UpperCasePoint", "c unicode", "unicode", "", False),
        ("LowerCasePoint", "c unicode", "unicode", "", False),
        ("UpperCase", "s string", "string", "", False),
        ("LowerCase", "s string", "string", "", False),
        ("Trim", "s string", "string", "", False),
    ]),
    ("time", ["posix"], [], [
        constant("Nanosecond", "i64", value=1, description="one nanosecond, the unit of durations"),
        constant("Microsecond", "i64", value=1000, description="one microsecond in nanoseconds"),
        constant("Millisecond", "i64", value=1000000, description="one millisecond in nanoseconds"),
        constant("Second", "i64", value=1000000000, description="one second in nanoseconds"),
        constant("Minute", "i64", value=60000000000, description="one minute in nanoseconds"),
        constant("Hour", "i64", value=3600000000000, description="one hour in nanoseconds"),
    ], [
        ("Now", "none", "i64", "", False),
        ("Since", "start i64", "i64", "", False),
        ("Sleep", "duration i64", "void", "", False),
    ]),
    ("utf", [], [
        # The runtime's C gives the domain this id in its failure words; a caller rewrites it
        # into its own build's id.
        dict(error_domain("UnicodeError", ["InvalidSequence", "TruncatedSequence", "InvalidCodePoint"],
                          "the failures of decoding text"), library_domain_id=1),
        static_array("PendingBytes", "u8", 0, 3, "the bytes of a sequence that a chunk left unfinished"),
        record("DecodeState", "Pending PendingBytes; Count i32", "the state of a decoding that runs over chunks"),
        record("DecodeCursor", "Source std.Bytes; Offset i64; State DecodeState",
               "the position of a walk over the text of bytes"),
    ], [], [
        ("Utf8Length", "s string", "i64", "", False),
        ("EncodeUtf8", "s string", "std.Bytes", "", False),
        ("ValidUtf8", "data std.Bytes", "bool", "", False),
        ("DecodeUtf8Lossy", "data std.Bytes", "string", "", False),
        ("DecodeUtf8", "data std.Bytes", "string", "UnicodeError", False),
        ("DecodeStart", "data std.Bytes", "DecodeCursor", "", False),
        ("Decoding", "c *DecodeCursor", "bool", "", False),
        ("NextTextLossy", "state *DecodeState; chunk std.Bytes", "string", "", False),
        ("EndTextLossy", "state *DecodeState", "string", "", False),
        ("NextText", "state *DecodeState; chunk std.Bytes", "string", "UnicodeError", False),
        ("EndText", "state *DecodeState", "string", "UnicodeError", False),
    ]),
]

# One description per function, by library.
DESCRIPTIONS = {
    "files": {
        "Open": "opens a file in a mode", "Exists": "whether a file exists", "IsOpen": "whether a file is open",
        "Close": "closes a file", "Flush": "writes the buffered data of a file", "AtEnd": "whether a file is at "
        "its end", "WriteText": "writes text to a file", "WriteLine": "writes a line of text to a file",
        "ReadLine": "reads a line of text from a file", "ReadAllText": "reads the rest of a file as text",
        "Seek": "moves to a byte offset of a file", "Position": "the byte offset of a file",
        "Size": "the size of a file in bytes", "Rewind": "moves to the start of a file",
        "Erase": "removes a file", "Rename": "renames a file", "StdIn": "the standard input",
        "StdOut": "the standard output", "StdErr": "the standard error",
        "Entries": "the names of the entries of a directory", "Directories": "the names of the subdirectories "
        "of a directory",
    },
    "integers": {
        "FromInteger": "the big integer of a machine integer", "Text": "the decimal text of a big integer",
        "Parse": "reads a big integer from decimal text", "Compare": "-1, 0 or 1 as a is less than, equal to or "
        "greater than b", "Add": "the sum of two big integers", "Subtract": "the difference of two big integers",
        "Multiply": "the product of two big integers", "DivMod": "the quotient and remainder of two big integers",
        "Divide": "the quotient of two big integers, rounded towards zero", "Modulo": "the remainder of two big "
        "integers", "Pow": "a big integer raised to a non-negative power",
    },
    "linalg": {
        "Solve": "the solution x of a x = b", "Invert": "the inverse of a square matrix",
        "Cholesky": "the lower triangular factor of a symmetric positive definite matrix",
        "Qr": "the QR decomposition of a matrix",
    },
    "net": {
        "Loopback": "the loopback address at a port", "ParseAddress": "reads a dotted IPv4 address with an "
        "optional port", "Resolve": "the address of a host name", "AddressText": "the text of an address",
        "ListenTcp": "listens for TCP connections at an address", "Port": "the port a listener is bound to",
        "Accept": "waits for the next connection of a listener", "DialTcpAt": "connects to an address",
        "DialTcp": "connects to a host and port", "ListenIpc": "listens on a local socket",
        "DialIpc": "connects to a local socket", "IsOpen": "whether a connection is open",
        "IsListening": "whether a listener is open", "Close": "closes a connection",
        "CloseListener": "closes a listener", "Shutdown": "ends one or both directions of a connection",
        "WriteBytes": "writes bytes to a connection", "ReadBytes": "reads up to a number of bytes",
        "ReadFully": "reads exactly a number of bytes, fewer only at the end of the stream",
        "WriteText": "writes text to a connection", "WriteLine": "writes a line of text to a connection",
        "ReadLine": "reads a line of text from a connection", "WriteEnd": "writes the frame that ends a value "
        "stream", "WriteFail": "writes the frame that ends a value stream with a failure",
        "ClosingReason": "the failure code the peer ended its value stream with", "Descriptor": "the socket "
        "descriptor of a connection", "ListenerDescriptor": "the socket descriptor of a listener",
    },
    "paths": {
        "Join": "two paths joined by one separator", "DirName": "a path without its last element",
        "BaseName": "the last element of a path", "Extension": "the extension of the last element of a path",
    },
    "random": {
        "Seeded": "a generator started from a seed", "Next": "the next 64 random bits",
        "RangeInt": "a random integer of a closed interval", "Float": "a random float of [0, 1)",
    },
    "regex": {
        "Compile": "compiles a pattern", "MatchStart": "starts a walk over the matches in a text",
        "Matching": "whether a walk has a next match", "NextMatch": "the next match of a walk",
        "Group": "the text of a group of a match", "GroupPart": "the text of a group of a match, without "
        "copying", "Find": "the first match in a text",
        "Matches": "whether a pattern matches anywhere in a text",
        "Count": "the number of matches in a text", "Replace": "a text with every match replaced",
        "ReplaceFirst": "a text with the first match replaced", "Split": "the parts of a text between matches",
        "SplitStart": "starts a walk over the parts of a text between matches", "Splitting": "whether a walk "
        "has a next part", "NextPart": "the next part of a walk",
    },
    "strings": {
        "Copy": "a part of a string by code points", "SplitStart": "starts a walk over the parts of a string",
        "Splitting": "whether a walk has a next part", "NextPart": "the next part of a walk",
        "Pos": "the index of the first occurrence of a string, or -1", "Insert": "a string with another "
        "inserted at an index", "Delete": "a string without a run of code points", "Str": "the decimal text of "
        "an integer", "Val": "reads an integer from decimal text", "Strf": "the text of a float with a number of "
        "digits", "Valf": "reads a float from text", "Contains": "whether a string contains another",
        "StartsWith": "whether a string starts with a prefix", "EndsWith": "whether a string ends with a "
        "suffix", "Split": "the parts of a string between separators", "Join": "parts joined by a separator",
        "Replace": "a string with every occurrence of a pattern replaced", "UpperCasePoint": "the upper case "
        "of a code point", "LowerCasePoint": "the lower case of a code point", "UpperCase": "a string in upper "
        "case", "LowerCase": "a string in lower case", "Trim": "a string without surrounding white space",
    },
    "time": {
        "Now": "the monotonic time in nanoseconds", "Since": "the nanoseconds passed since a time of Now",
        "Sleep": "waits for a duration in nanoseconds",
    },
    "utf": {
        "Utf8Length": "the number of UTF-8 bytes of a string", "EncodeUtf8": "the UTF-8 bytes of a string",
        "ValidUtf8": "whether bytes are valid UTF-8", "DecodeUtf8Lossy": "the text of UTF-8 bytes, faults "
        "replaced", "DecodeUtf8": "the text of UTF-8 bytes", "DecodeStart": "starts a walk over the text of "
        "bytes", "Decoding": "whether a walk has more text", "NextTextLossy": "the text of the next chunk of a "
        "stream, faults replaced", "EndTextLossy": "the text that ends a stream, faults replaced",
        "NextText": "the text of the next chunk of a stream", "EndText": "the text that ends a stream",
    },
}


def standard_library(encoding):
    libs = []
    for name, requires, types, consts, fns in LIBRARIES:
        functions = []
        for fname, ps, result, domain, suspends in fns:
            symbol = "%s__%s" % (name, fname)
            utf8, utf32 = (symbol + "__utf8", "") if encoding == "utf-8" else ("", symbol)
            effects = {"may_suspend": True} if suspends else {}
            functions.append(function(fname, utf8, utf32, params(ps), result, DESCRIPTIONS[name][fname],
                                      errors={"domain": domain} if domain else None, effects=effects))
        entries = stdlib_templates.BY_LIBRARY.get(name, [])
        docs = {e[0]: e[5] for e in entries}
        tmpl = templates.build([e[:5] for e in entries], own_names=[f[0] for f in fns] +
                               [c["name"] for c in consts] + [t["name"] for t in types], description=docs.get)
        libs.append(library(name, "vorn", "external", True, types=types, constants=consts, functions=functions,
                            templates=tmpl, requires=requires))
    return contract_file("emitted by the Vorn compiler", libs)
