# Precompiled headers. Most of a file's parse time goes to the same library headers (the standard
# library, fmt, spdlog and, in tests, GoogleTest), so the libraries share one parse of them and
# the test programs another; platform/fmt_extern.h keeps fmt's formatting engine out of every
# file. ccache caches such compiles only with the sloppiness pch_defines,time_macros, which the
# top-level CMakeLists.txt sets for its launcher.
set(ZV_PCH_HEADERS <algorithm> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <string> <string_view> <thread> <unordered_map> <variant>
  <vector> <fmt/format.h> ${PROJECT_SOURCE_DIR}/platform/fmt_extern.h <spdlog/spdlog.h>)
set(ZV_TEST_PCH_HEADERS ${ZV_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# zv_precompile(TARGET OWNER_PROPERTY HEADERS_VARIABLE): the first target of a kind (libraries,
# test programs) builds the precompiled header, every later one reuses it. The compile flags of a
# kind are the same everywhere (-pthread included: the top-level CMakeLists.txt adds it); the
# definitions that differ name nothing in these headers. GCC rejects a header built under other
# flags, and -Winvalid-pch reports it.
function(zv_precompile target owner_property headers_variable)
  get_property(owner GLOBAL PROPERTY ${owner_property})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${${headers_variable}})
    set_property(GLOBAL PROPERTY ${owner_property} ${target})
  endif()
endfunction()

# Test programs are drivers of the code under test, which keeps the build's own optimization; the
# drivers themselves are compiled without optimization, which spends a fraction of the time of
# -O2/-O3 on the many small functions GoogleTest's macros make (and keeps the optimizer's false
# warnings about library templates, such as -Warray-bounds on string concatenation, out of them).
set(ZV_TEST_OPTIMIZATION -O0)

# zv_component(NAME [DEPS ...] [LIBS ...] [SOURCES ...] [TEST_DEPS ...])
#
# Every component folder is one static library zv_NAME made of the folder's *.cc files (searched
# recursively), less its tests (*_test.cc), its program entry (main.cc), its test support (the
# folder's testing/ subfolder) and the subfolders that are components of their own (they have a
# CMakeLists.txt). Each *_test.cc becomes a test program of its own, linked with the
# library, the test-support library (testing/) and GoogleTest, and registered with CTest as
# NAME.<file stem>. SOURCES adds generated sources; DEPS are other zv_ libraries, LIBS outside ones.
#
# A testing/ subfolder is the test-only library zv_NAME_testing, linked with zv_NAME, the
# test-support library and TEST_DEPS (other test-only libraries); the folder's tests link it, and
# tests of other folders may. The folder's tests also link TEST_DEPS. No product library carries
# its files.
function(zv_component name)
  cmake_parse_arguments(ZV "" "" "DEPS;LIBS;SOURCES;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_sources ${ZV_SOURCES})
  set(test_sources)
  set(support_sources)
  # A subfolder with a CMakeLists.txt of its own (other than testing/) is a component of its own.
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(own_folders)
  foreach(list_file IN LISTS own_lists)
    get_filename_component(folder ${list_file} DIRECTORY)
    if(NOT folder STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}/testing")
      list(APPEND own_folders "${folder}/")
    endif()
  endforeach()
  foreach(src IN LISTS all_sources)
    set(elsewhere FALSE)
    foreach(folder IN LISTS own_folders)
      string(FIND "${src}" "${folder}" folder_at)
      if(folder_at EQUAL 0)
        set(elsewhere TRUE)
      endif()
    endforeach()
    if(elsewhere)
      continue()
    endif()
    get_filename_component(base ${src} NAME)
    string(FIND "${src}" "${CMAKE_CURRENT_SOURCE_DIR}/testing/" support_at)
    if(support_at EQUAL 0)
      list(APPEND support_sources ${src})
    elseif(base MATCHES "_test\\.cc$")
      list(APPEND test_sources ${src})
    elseif(base STREQUAL "main.cc")
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  set(lib zv_${name})
  if(lib_sources)
    add_library(${lib} STATIC ${lib_sources})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    target_link_libraries(${lib} PUBLIC ${ZV_DEPS} ${ZV_LIBS} Threads::Threads)
    zv_precompile(${lib} ZV_LIB_PCH_OWNER ZV_PCH_HEADERS)
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE ${ZV_DEPS} ${ZV_LIBS} Threads::Threads)
  endif()
  set(test_libs ${lib} zv_testing)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/testing)
    set(support ${lib}_testing)
    if(support_sources)
      add_library(${support} STATIC ${support_sources})
      target_link_libraries(${support} PUBLIC ${lib} zv_testing ${ZV_TEST_DEPS})
      zv_precompile(${support} ZV_LIB_PCH_OWNER ZV_PCH_HEADERS)
    else()
      add_library(${support} INTERFACE)
      target_link_libraries(${support} INTERFACE ${lib} zv_testing ${ZV_TEST_DEPS})
    endif()
    list(APPEND test_libs ${support})
  endif()
  list(APPEND test_libs ${ZV_TEST_DEPS})
  foreach(src IN LISTS test_sources)
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${name}_${stem})
    add_executable(${exe} ${src})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${test_libs} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      ZV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    target_compile_options(${exe} PRIVATE ${ZV_TEST_OPTIMIZATION})
    zv_precompile(${exe} ZV_TEST_PCH_OWNER ZV_TEST_PCH_HEADERS)
    add_test(NAME ${name}.${stem} COMMAND ${exe})
    # A test that skipped is reported as skipped, not as passed.
    set_tests_properties(${name}.${stem} PROPERTIES TIMEOUT 600
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endforeach()
endfunction()

# zv_embed_file(SOURCE FILE MACRO): SOURCE, a file of the calling folder, assembles FILE (of the
# same folder) into the program with ZV_EMBEDDED_FILE (desktop/shell/embedded_file.h): MACRO is
# the file's path as a string literal, and SOURCE is compiled again whenever FILE changes.
function(zv_embed_file source file macro)
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  # Once for the C++ string literal, once for the assembler's.
  string(REPLACE "\\" "\\\\\\\\" escaped "${path}")
  string(REPLACE "\"" "\\\\\\\"" escaped "${escaped}")
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS "${macro}=\"${escaped}\"")
  set_property(SOURCE ${source} APPEND PROPERTY OBJECT_DEPENDS ${path})
endfunction()

# zv_program(NAME SOURCE DEPS ...): a program in build/bin.
function(zv_program name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()
