# Shared compile settings and helpers for subsystem libraries, tests, fuzz targets and benchmarks.

# Compiler cache when the machine has one: worktrees and clean rebuilds share objects.
find_program(TOVREL_CCACHE ccache)
if(TOVREL_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TOVREL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TOVREL_CCACHE})
endif()

# Exact floating point everywhere: no contraction into fused multiply-add, never fast-math.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-strict-aliasing)
# Every processor the drivers support has SSE2: the 32-bit build computes in SSE registers as the 64-bit
# one does (not in the x87 unit's 80-bit registers), so both widths give the same floating-point results.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86_64|AMD64|amd64)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
# Everything is built position-independent for the shared modules. No module relies on another replacing
# one of its functions at load time (the shipped ones keep every internal symbol local by version script),
# so the compiler may inline and bind calls between functions of one file as in a plain build (in the
# 32-bit build this saves about 6 % of the package walk's instructions).
add_compile_options(-fno-semantic-interposition)
# The test and fuzz builds treat warnings as errors, so a warning never lands.
if(TOVREL_WERROR)
  add_compile_options(-Werror)
endif()
# 64-bit file offsets in the 32-bit build too (spooled jobs and temp files may pass 4 GiB).
add_compile_definitions(_FILE_OFFSET_BITS=64)

# The test builds check internal promises that cost time in shipped code.
if(TOVREL_SANITIZE)
  add_compile_definitions(TOVREL_CHECKED=1)
endif()
if(TOVREL_SANITIZE OR TOVREL_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TOVREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# tovrel_library(name [DEPS lib...] [SYSTEM lib...]): one static library from every .cpp/.c in the calling folder.
function(tovrel_library name)
  cmake_parse_arguments(A "" "" "DEPS;SYSTEM" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name}: no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_SYSTEM})
endfunction()

# tovrel_umbrella(name subfolder...): a subsystem made of one library per topic folder; `name` links them all.
macro(tovrel_umbrella name)
  add_library(${name} INTERFACE)
  foreach(sub ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
      target_link_libraries(${name} INTERFACE ${name}_${sub})
    endif()
  endforeach()
endmacro()

# GoogleTest built from Debian's sources once per width, with this build's flags.
macro(tovrel_add_googletest)
  set(GTEST_SRC /usr/src/googletest)
  if(NOT EXISTS ${GTEST_SRC}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${GTEST_SRC} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
endmacro()

# tovrel_test(name sources... [LIBS lib...]): a GoogleTest executable registered with CTest.
# Tests run from the source tree's tests/ folder so fixtures in tests/data are found by relative path;
# TOVREL_SOURCE_DIR and TOVREL_BINARY_DIR are set for tests that need absolute paths.
function(tovrel_test name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_executable(${name} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TOVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOVREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # NO_PRETTY_VALUES: a case's printed value stays out of its CTest name (for a case struct without a
  # PrintTo that would be its bytes, pointers included); name cases with a generator (tests/support/print.h).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests
    PROPERTIES ENVIRONMENT "TOVREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};TOVREL_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
