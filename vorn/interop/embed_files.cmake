# Writes a C++ source that carries the given files inside the compiler.
#
#   cmake -DOUTPUT=<file.cpp> -DBASE=<directory> -DFILES=<a;b;...> -P embed_files.cmake
#
# Each file is named by its path relative to BASE ("contracts/manifest.json"). The table is sorted
# by name and every byte is written as a hexadecimal escape, so the output depends only on the
# files' names and contents.
#
# The files are the packed (binary) form of the contract files; their bytes are carried as they are.

set(names "")
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH name "${BASE}" "${file}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)

# 32 bytes of hexadecimal text per source line.
set(pair "([0-9a-f][0-9a-f])")
set(line "")
foreach(i RANGE 1 32)
  string(APPEND line "[0-9a-f][0-9a-f]")
endforeach()

set(out "// Generated from the built-in contract files; do not edit.\n")
string(APPEND out "#include \"vorn/interop/embedded.h\"\n\nnamespace vorn::interop {\n\nnamespace {\n\n")
set(entries "")
set(index 0)
foreach(name IN LISTS names)
  file(READ "${BASE}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "${pair}" "\\\\x\\1" hex "${hex}")
  string(REGEX REPLACE "\n$" "" hex "${hex}")
  string(REPLACE "\n" "\"\n    \"" hex "${hex}")
  string(APPEND out "// ${name}\nconstexpr char kFile${index}[] =\n    \"${hex}\";\n\n")
  string(APPEND entries "    {\"${name}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND out "}  // namespace\n\nstd::span<const EmbeddedFile> embeddedFileTable() {\n")
if(index EQUAL 0)
  string(APPEND out "  return {};\n}\n")
else()
  string(APPEND out "  static constexpr EmbeddedFile kTable[] = {\n${entries}  };\n  return kTable;\n}\n")
endif()
string(APPEND out "\n}  // namespace vorn::interop\n")

# Rewrite only on change, so an unchanged set does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL out)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${out}")
