# orv_embed(<target> <base dir> [NAME <name>] FILES <file> ...): compiles the files, named
# relative to <base dir>, into <target>. A custom command runs this script to write
# <target>_embedded.cpp: one byte array per file, each followed by a NUL that its size leaves
# out (text can be read as a C string), and a table of the files sorted by path that
# `orv::embedded::<name>()` returns (see orv/base/embed.hpp; <name> defaults to the target's
# name as a C identifier). The output depends on every file and on this script, so editing an
# asset rebuilds only the table. The files are read at build time, never fetched.
#
# Run as `cmake -DBASE=... -DFILES=a|b -DNAME=... -DOUT=... -P embed.cmake` it writes the table.

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" files "${FILES}")
  set(arrays "")
  set(rows "")
  set(i 0)
  foreach(f IN LISTS files)
    file(READ "${BASE}/${f}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # 24 bytes a line (CMake's expressions know no {n}).
    string(REPEAT "0x..," 24 line)
    string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
    string(APPEND arrays "// ${f}\nalignas(16) const std::uint8_t kFile${i}[] = {\n${bytes}0x00};\n")
    string(APPEND rows "    {\"${f}\", {kFile${i}, ${size}}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  if(i EQUAL 0)
    message(FATAL_ERROR "orv_embed: no files")
  endif()
  file(WRITE "${OUT}.tmp"
    "// Written by cmake/embed.cmake from the files under ${BASE}; do not edit.\n"
    "#include <cstdint>\n\n#include \"orv/base/embed.hpp\"\n\nnamespace {\n\n${arrays}\n"
    "const orv::EmbeddedFile kFiles[] = {\n${rows}};\n\n}  // namespace\n\n"
    "namespace orv::embedded {\n\nstd::span<const EmbeddedFile> ${NAME}() { return kFiles; }\n\n}  // namespace orv::embedded\n")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(ORV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(orv_embed target base)
  cmake_parse_arguments(ARG "" "NAME" "FILES" ${ARGN})
  if(NOT ARG_FILES)
    message(FATAL_ERROR "orv_embed(${target}): no FILES")
  endif()
  if(NOT ARG_NAME)
    string(MAKE_C_IDENTIFIER "${target}" ARG_NAME)
  endif()
  # The table is searched by path: keep it sorted.
  set(files ${ARG_FILES})
  list(SORT files)
  list(REMOVE_DUPLICATES files)
  set(deps "")
  foreach(f IN LISTS files)
    if(NOT EXISTS "${base}/${f}")
      message(FATAL_ERROR "orv_embed(${target}): ${base}/${f} does not exist")
    endif()
    list(APPEND deps "${base}/${f}")
  endforeach()
  list(JOIN files "|" joined)
  list(LENGTH files count)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DBASE=${base} -DFILES=${joined} -DNAME=${ARG_NAME} -DOUT=${out} -P ${ORV_EMBED_SCRIPT}
    DEPENDS ${deps} ${ORV_EMBED_SCRIPT}
    COMMENT "Embedding ${count} files into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
