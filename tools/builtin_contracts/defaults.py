"""The default contracts: the libraries std, process, limits and bits."""

from contract import (BUILTIN, constant, contract_file, dynamic_array, errors, function, library, params,
                      record)
import templates

# Language name = intrinsic kind, with a description.
STD_INTRINSICS = """
Length=length: the number of elements of an array or the length of a string
Capacity=capacity: the number of elements a dynamic array holds room for
Resize=resize: changes the number of elements of a dynamic array
Rows=rows: the number of rows of a matrix
Columns=columns: the number of columns of a matrix
RowSpread=tensor_row_spread: repeats a row vector over the rows of a matrix
ColumnSpread=tensor_column_spread: repeats a column vector over the columns of a matrix
SliceSpread=tensor_slice_spread: repeats a slice over the leading dimension of a tensor
Gather=tensor_gather: picks the rows of a tensor named by an index vector
Conv2d=tensor_conv2d: two-dimensional convolution of a tensor with a kernel
MaxPool=tensor_maxpool: maximum pooling over windows of a tensor
AvgPool=tensor_avgpool: average pooling over windows of a tensor
BatchNorm=tensor_batchnorm: batch normalization of a tensor
ChannelMean=tensor_channel_mean: the mean of each channel of a tensor
ChannelVariance=tensor_channel_variance: the variance of each channel of a tensor
ChannelScale=tensor_channel_scale: scales each channel of a tensor by its own factor
Reshape=tensor_reshape: the same elements under another shape
Sum=tensor_sum: the sum of the elements of a tensor
WideningProduct=tensor_widening_product: the product of two tensors in a wider element type
Append=append: appends elements to a dynamic array
Reserve=reserve: reserves room for elements of a dynamic array
EnumName=enum_name: the name of an enumeration literal
ToString=to_string: the text of a value
Part=part: a part of a string without copying it
Span=span: a span over elements of an array
Clear=clear: removes every element of a dynamic array
Inc=inc: increments an ordinal variable
Dec=dec: decrements an ordinal variable
Assert=assert: stops the program when a condition does not hold
Panic=panic: stops the program with a message
FailureTraceDepth=failure_trace_depth: the number of entries of the current failure trace
FailureTracePrint=failure_trace_print: prints the current failure trace
Yield=yield: lets other tasks run
TaskCancelled=task_cancelled: whether the running task was cancelled
ScopeDeadline=scope_deadline: sets the deadline of the enclosing task scope
ScopeTimedOut=scope_timed_out: whether the deadline of the enclosing task scope passed
Backward=tape_backward: propagates gradients back through the recording tape
Gradient=tape_gradient: the gradient of a tracked value
Dot=tensor_dot: the dot product of two tensors
Transpose=tensor_transpose: the transpose of a matrix
ToDevice=to_device: copies a tensor to the device
ToHost=to_host: copies a tensor back to the host
Hash=hash: the hash of a value
Succ=succ: the successor of an ordinal value
Pred=pred: the predecessor of an ordinal value
Ord=ord: the ordinal number of a value
Chr=chr: the character of a code point
High=high: the highest value of an ordinal type or index of an array
Low=low: the lowest value of an ordinal type or index of an array
SizeOf=size_of: the size of a type or value in bytes
"""

# Runtime functions: name, symbol ("stem*" per encoding, "a|b" two symbols), parameters, result,
# description.
STD_RUNTIME = [
    ("MapKeyMissing", "__vorn_map_key_missing", "none", "", "stops the program on a missing map key"),
    ("FileOpen", "__vorn_file_open*", "path string; mode i64", "*CFile", "opens a file"),
    ("FileClose", "__vorn_file_close", "handle *CFile", "", "closes a file"),
    ("FileFlush", "__vorn_file_flush", "handle *CFile", "i64", "writes buffered data of a file"),
    ("FileAtEnd", "__vorn_file_at_end", "handle *CFile", "i64", "whether a file is at its end"),
    ("FileRead", "__vorn_file_read", "handle *CFile; target *void; size u64", "i64", "reads bytes from a file"),
    ("FileWrite", "__vorn_file_write", "handle *CFile; source c*void; size u64", "i64", "writes bytes to a file"),
    ("FileReadLine", "__vorn_file_read_line*", "handle *CFile; builder *void", "i64", "reads a line of text from a file"),
    ("FileReadAll", "__vorn_file_read_all*", "handle *CFile; builder *void", "i64", "reads the rest of a file as text"),
    ("FileWriteText", "__vorn_file_write_text*", "handle *CFile; text string", "i64", "writes text to a file"),
    ("FileWriteLine", "__vorn_file_write_line*", "handle *CFile; text string", "i64", "writes a line of text to a file"),
    ("NetResolve4", "__vorn_net_resolve4*", "name string; out *u32", "i64", "resolves a host name to an IPv4 address"),
    ("NetWriteAll", "__vorn_net_write_all", "fd i32; source c*void; count i64", "i64", "writes every byte to a socket"),
    ("NetReadSome", "__vorn_net_read_some",
     "fd i32; target *void; count i64; window *void; windowSize i64; next *i64; pending *i64", "i64",
     "reads up to a number of bytes from a socket"),
    ("NetReadFully", "__vorn_net_read_fully",
     "fd i32; target *void; count i64; window *void; windowSize i64; next *i64; pending *i64", "i64",
     "reads exactly a number of bytes from a socket"),
    ("NetReadLine", "__vorn_net_read_line*",
     "fd i32; window *void; windowSize i64; next *i64; pending *i64; builder *void", "i64",
     "reads a line of text from a socket"),
    ("NetWriteText", "__vorn_net_write_text*", "fd i32; text string", "i64", "writes text to a socket"),
    ("NetWriteLine", "__vorn_net_write_line*", "fd i32; text string", "i64", "writes a line of text to a socket"),
    ("NetListenIpc", "__vorn_net_listen_ipc*", "name string", "i64", "listens on a local socket"),
    ("NetDialIpc", "__vorn_net_dial_ipc*", "name string", "i64", "connects to a local socket"),
    ("FileStdIn", "__vorn_file_stdin", "none", "*CFile", "the standard input"),
    ("FileStdOut", "__vorn_file_stdout", "none", "*CFile", "the standard output"),
    ("FileStdErr", "__vorn_file_stderr", "none", "*CFile", "the standard error"),
    ("FileReadPastEnd", "__vorn_file_read_past_end", "none", "", "stops the program on a read past the end of a file"),
    ("FileWriteFailed", "__vorn_file_write_failed", "none", "", "stops the program on a failed write"),
    ("FileSeek", "__vorn_file_seek", "handle *CFile; offset i64", "i64", "moves to a byte offset of a file"),
    ("FileTell", "__vorn_file_tell", "handle *CFile", "i64", "the byte offset of a file"),
    ("FileSize", "__vorn_file_size", "handle *CFile", "i64", "the size of a file in bytes"),
    ("FileRewind", "__vorn_file_rewind", "handle *CFile", "i64", "moves to the start of a file"),
    ("FileErase", "__vorn_file_erase*", "path string", "i64", "removes a file"),
    ("FileRename", "__vorn_file_rename*", "from string; to string", "i64", "renames a file"),
    ("DirOpen", "__vorn_dir_open*", "path string", "*CDir", "opens a directory"),
    ("DirNext", "__vorn_dir_next*", "handle *CDir; builder *void", "i64", "reads the next entry of a directory"),
    ("DirClose", "__vorn_dir_close", "handle *CDir", "", "closes a directory"),
    ("FloatText", "__vorn_float_text*", "x f64; builder *void", "", "the shortest text of a float"),
    ("FloatParse", "__vorn_float_parse*", "text string; result *f64", "i64", "reads a float from text"),
    ("SplitStep", "__vorn_string_split_step*",
     "s string; length i64; separator string; separator_length i64; position *i64; offset *i64; active *bool",
     "stringpart", "the next part of a string split at a separator"),
    ("TextDecodeAt", "__vorn_string_decode_at*", "s string; offset i64", "u32", "the code point at an offset of a string"),
    ("TextAdvance", "__vorn_string_advance*", "s string; offset i64", "i64", "the offset of the next code point"),
    ("TextOffsetFrom", "__vorn_string_offset_from*", "s string; offset i64; runes i64", "i64",
     "the offset a number of code points further"),
    ("TextPartAt", "__vorn_string_part_at*", "s string; length i64; offset i64; index i64; count i64", "stringpart",
     "a part of a string by code points"),
    ("TextWindowAt", "__vorn_string_view_window_at*",
     "text stringpart; length i64; offset i64; index i64; count i64", "stringpart",
     "a part of a string part by code points"),
    ("TextViewOffsetFrom", "__vorn_string_view_offset_from*", "text stringpart; offset i64; runes i64", "i64",
     "the offset a number of code points further in a string part"),
    ("UtfByteLength", "__vorn_string_measure_window_utf8|__vorn_utf_byte_length_utf32", "s string; length i64",
     "i64", "the number of UTF-8 bytes of a string"),
    ("UtfEncodeInto", "__vorn_utf_encode_into*", "s string; length i64; target *u8", "i64",
     "encodes a string as UTF-8 into a buffer"),
    ("UtfFault", "__vorn_utf8_fault", "source c*u8; count i64; position *i64", "i64",
     "the kind of the first fault in UTF-8 bytes"),
    ("UtfDecodeInto", "__vorn_utf8_decode_into", "builder *void; source c*u8; count i64; unitSize i64", "i64",
     "decodes UTF-8 bytes into a string"),
    ("UtfDecodeStep", "__vorn_utf8_decode_step",
     "builder *void; state *void; source c*u8; count i64; unitSize i64; final i32", "i64",
     "decodes one chunk of a UTF-8 stream, replacing faults"),
    ("UtfDecodeStepStrict", "__vorn_utf8_decode_step_strict",
     "builder *void; state *void; source c*u8; count i64; unitSize i64; final i32; faultKind *i64; faultOffset *i64",
     "i64", "decodes one chunk of a UTF-8 stream, stopping at a fault"),
]

NULL_ERRNO = {"FileOpen", "DirOpen"}
NEGATIVE_ERRNO = {"FileFlush", "FileRead", "FileWrite", "FileReadLine", "FileReadAll", "FileWriteText",
                  "FileWriteLine", "FileSeek", "FileTell", "FileSize", "FileRewind", "FileErase", "FileRename",
                  "DirNext"}
BLOCKING = {"NetResolve4"}
PARKS = {"NetWriteAll", "NetReadSome", "NetReadFully", "NetReadLine", "NetWriteText", "NetWriteLine", "NetDialIpc"}

CONSOLE = [
    ("ReadLn", "__stdio_utf8_readln", "__stdio_utf32_readln", "read", "reads a line from the standard input by a format"),
    ("WriteLn", "__stdio_utf8_writeln", "__stdio_utf32_writeln", "write",
     "writes a formatted line to the standard output"),
    ("Read", "scanf", "wscanf", "read", "reads from the standard input by a format"),
    ("Write", "printf", "__stdio_utf32_write", "write", "writes formatted text to the standard output"),
]


def symbols(spec):
    if spec.endswith("*"):
        return spec[:-1] + "_utf8", spec[:-1] + "_utf32"
    if "|" in spec:
        a, b = spec.split("|")
        return a, b
    return spec, spec


def std_library():
    fns = []
    for line in STD_INTRINSICS.strip().splitlines():
        head, _, description = line.partition(": ")
        name, _, kind = head.partition("=")
        fns.append(function(name, "", "", [], "", description, intrinsic=kind))
    for name, spec, ps, result, description in STD_RUNTIME:
        utf8, utf32 = symbols(spec)
        e = None
        if name in NULL_ERRNO:
            e = errors("null_errno", "posix.OsError")
        elif name in NEGATIVE_ERRNO or name.startswith("Net"):
            e = errors("negative_errno", "posix.OsError")
        fns.append(function(name, utf8, utf32, params(ps), result, description, errors=e, parks=name in PARKS,
                            blocking=name in BLOCKING))
    for name, utf8, utf32, mode, description in CONSOLE:
        fns.append(function(name, utf8, utf32, params("format string"), "i32", description, variadic=True,
                            format_string=mode))
    types = [
        record("CFile", "opaque i64", "the handle of an open file"),
        record("CDir", "opaque i64", "the handle of an open directory"),
        dynamic_array("Bytes", "u8", "a sequence of bytes"),
    ]
    consts = [constant("CodeUnitBytes", "i64", encodings={"utf-8": 1, "utf-32": 4},
                       description="the size of one code unit of a string in bytes")]
    return library("std", "c", "internal", True, types=types, constants=consts, functions=fns)


def process_library():
    fns = [
        function("ProgramName", "__vorn_process_program_name_utf8", "__vorn_process_program_name_utf32", [],
                 "string", "the name under which the program was started"),
        function("ArgCount", "__vorn_process_arg_count", "__vorn_process_arg_count", [], "i32",
                 "the number of command-line arguments"),
        function("Arg", "__vorn_process_arg_utf8", "__vorn_process_arg_utf32", params("index i32"), "string",
                 "the command-line argument at an index"),
    ]
    return library("process", "c", "internal", False, functions=fns)


LIMITS = [
    ("MinInt8", "i8", "-128"), ("MaxInt8", "i8", "127"),
    ("MinInt16", "i16", "-32768"), ("MaxInt16", "i16", "32767"),
    ("MinInt32", "i32", "-2147483648"), ("MaxInt32", "i32", "2147483647"),
    ("MinInt64", "i64", "-9223372036854775808"), ("MaxInt64", "i64", "9223372036854775807"),
    ("MaxUInt8", "u8", "255"), ("MaxUInt16", "u16", "65535"),
    ("MaxUInt32", "u32", "4294967295"), ("MaxUInt64", "u64", "18446744073709551615"),
]


def limits_library():
    consts = [constant(n, t, value=v, description="the %s value of %s" % (
        "least" if n.startswith("Min") else "greatest", BUILTIN[t])) for n, t, v in LIMITS]
    return library("limits", "vorn", "internal", False, constants=consts)


def bits_library():
    fns = [
        function("Count", "", "", [], "", "the number of set bits of a bitset", intrinsic="count"),
        function("NextOne", "", "", [], "", "the position of the next set bit of a bitset", intrinsic="next_one"),
        function("NextZero", "", "", [], "", "the position of the next clear bit of a bitset", intrinsic="next_zero"),
    ]
    return library("bits", "vorn", "internal", True, functions=fns, templates=templates.bits_templates())


def default_contracts():
    return contract_file("the default library contracts that the language requires",
                         [std_library(), process_library(), limits_library(), bits_library()])
