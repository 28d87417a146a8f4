# One static library per src/ folder. Sources are globbed so that adding a file to an area needs
# no edit here; dependencies point one way only (an area links areas listed before it).
set(TELV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)

# Parsing these is about half of a typical source file's compile; precompiled once, they take a
# fifth off each optimised compile and off each sanitizer compile. The first area builds the header
# and every later area reuses it: one per area cost 130-170 MB of disk each, and a clean build
# outgrew the disk of a small CI machine. Reuse needs the same flags and definitions in every area,
# which is why the build-wide definitions sit on telv_common.
set(TELV_AREA_PCH <nlohmann/json.hpp> <fmt/format.h> <asio/awaitable.hpp> <algorithm> <filesystem>
    <functional> <map> <memory> <optional> <string> <string_view> <unordered_map> <vector>)

# A batched (unity) build of a target when the build asks for one (TELV_UNITY_BUILD). Files of one
# target share a batch, so their file-local names (anonymous namespaces, statics, constants) are
# kept distinct within the target: a clash in a batch is an error at best, and at worst an
# unqualified call that quietly picks another file's overload.
function(telv_unity target)
  if(TELV_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TELV_UNITY_BATCH_SIZE})
    # GCC spares a source's own classes (coroutine frames included) from this warning, but in a
    # batch only the generated file counts as a source and every class of an included one is
    # flagged. The per-file builds keep it for what it is there to catch, in headers.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# RECURSIVE takes the sources of an area's sub-folders too (the study area keeps one folder per
# sub-area inside its one target).
function(telv_area name)
  cmake_parse_arguments(A "RECURSIVE" "" "DEPS" ${ARGN})
  if(A_RECURSIVE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  endif()
  if(NOT srcs)
    # An area with nothing in it yet still exists as a target so that later areas can name it.
    add_library(telv_${name} INTERFACE)
    target_include_directories(telv_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(telv_${name} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(telv_${name} STATIC ${srcs})
  target_include_directories(telv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(telv_${name} PRIVATE ${TELV_WARNINGS})
  if(TARGET telv_common AND NOT name STREQUAL "common")
    target_precompile_headers(telv_${name} REUSE_FROM telv_common)
  else()
    target_precompile_headers(telv_${name} PRIVATE ${TELV_AREA_PCH})
  endif()
  target_link_libraries(telv_${name} PUBLIC ${A_DEPS})
  telv_unity(telv_${name})
endfunction()

# One GoogleTest executable per tests/ folder, each test registered with CTest at test time.
function(telv_test_area name)
  cmake_parse_arguments(A "" "" "DEPS;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  # Test code is compiled without optimisation: it is most of a clean build, and the code under
  # test keeps the build type's flags in its own libraries.
  target_compile_options(test_${name} PRIVATE -Wall -Wextra -O0)
  # Nearly every test parses these; parsing them once saves more than a third of each test file's
  # compile at -O0. The first suite builds the header and the others reuse it, as the areas do.
  if(TARGET test_common AND NOT name STREQUAL "common")
    target_precompile_headers(test_${name} REUSE_FROM test_common)
  else()
    target_precompile_headers(test_${name} PRIVATE <gtest/gtest.h> <nlohmann/json.hpp>
      <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/io_context.hpp> <asio/use_future.hpp>
      <fmt/format.h> <filesystem> <functional> <map> <optional> <string> <vector>)
  endif()
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} telv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # Each test's name starts with its area ("online.GuidedQuiz.…"), so `ctest -R online` runs an area.
  gtest_discover_tests(test_${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=UTC;${A_ENV}")
  telv_unity(test_${name})
endfunction()
