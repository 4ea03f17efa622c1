# Helpers shared by every package directory.
#
#   vorn_package(<target> [PUBLIC deps...] [PRIVATE deps...] [TEST_DEPS deps...] [EXCLUDE files...]
#                [FUZZ_INPUTS paths...])
#
# builds the directory's *.cpp files (all but *_test.cpp and *_fuzz.cpp) into the static library
# <target>, and its *_test.cpp files into <target>_test, a GoogleTest binary registered with CTest.
# EXCLUDE leaves files out of both (a directory builds them otherwise, as tests that need tools
# the host may lack).
# Public headers are included from the repository root ("ostel/errors/errors.h").
#
# Each *_fuzz.cpp entry point is also built with a plain main into <name>_replay, and the CTest
# test fuzz/<name> runs every input under the directory's fuzz_inputs/ and the FUZZ_INPUTS paths
# (relative to the directory) through it, so known inputs stay checked without the fuzzing engine.

function(vorn_package target)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;TEST_DEPS;EXCLUDE;FUZZ_INPUTS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(fuzzers)
    list(REMOVE_ITEM sources ${fuzzers})
  endif()
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC})
  endif()
  if(VORN_BUILD_TESTS AND tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    # Every test process gets a temporary directory of its own from the launcher, so tests side by
    # side never share a temporary path (CMake puts a target's emulator before its test commands).
    set_target_properties(${target}_test PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/own_temporary_directory.sh)
    gtest_discover_tests(${target}_test DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(VORN_BUILD_TESTS AND fuzzers)
    set(inputs)
    foreach(path fuzz_inputs ${ARG_FUZZ_INPUTS})
      get_filename_component(path ${path} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND inputs ${path})
    endforeach()
    foreach(fuzzer ${fuzzers})
      get_filename_component(name ${fuzzer} NAME_WE)
      add_executable(${name}_replay ${fuzzer} ${PROJECT_SOURCE_DIR}/tests/fuzz_replay.cpp)
      target_link_libraries(${name}_replay PRIVATE ${target})
      add_test(NAME fuzz/${name} COMMAND ${name}_replay ${inputs})
      set_tests_properties(fuzz/${name} PROPERTIES TIMEOUT 300)
    endforeach()
  endif()
  if(VORN_FUZZ AND fuzzers)
    foreach(fuzzer ${fuzzers})
      get_filename_component(name ${fuzzer} NAME_WE)
      add_executable(${name} ${fuzzer})
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${name} PRIVATE ${target})
    endforeach()
  endif()
endfunction()

# Adds every directory below <root> that holds a CMakeLists.txt, parents before children.
function(vorn_add_packages root)
  set(base ${PROJECT_SOURCE_DIR}/${root})
  if(NOT EXISTS ${base})
    return()
  endif()
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${base}/CMakeLists.txt ${base}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(file ${lists})
    get_filename_component(dir ${file} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
