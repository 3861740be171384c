# Fuzz targets: each is one source defining LLVMFuzzerTestOneInput (and, if it needs
# set-up, LLVMFuzzerInitialize), with a committed seed corpus.
#
# eh_fuzz(NAME fuzz_x SOURCES ... [LIBS ...] CORPUS dir [DEFINITIONS ...] [DEPENDS ...]
#         [ARGS libFuzzer options...])
#
# - With EH_FUZZ (the `fuzz` preset: clang, ASan+UBSan and coverage on every library):
#   the libFuzzer binary fuzz_x, and the ctest test fuzz.x that runs it from its seed
#   corpus for EH_FUZZ_SECONDS (environment, default 10) through fuzz/run-fuzzer.sh.
# - Otherwise, with EH_BUILD_TESTS (g++, which has no libFuzzer): fuzz_x_seeds, the same
#   entry driven by fuzz/ReplaySeeds.cpp over the seed corpus and small changes of it,
#   as the ctest test fuzz_seeds.x; under the asan preset it runs with the sanitizers.
option(EH_FUZZ "Build the libFuzzer targets (needs a clang that links -fsanitize=fuzzer)" OFF)

if(EH_FUZZ)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer")
  check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
]] EH_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  # Asked for and not possible: stop, so that a CI run never passes with no fuzzing.
  if(NOT EH_HAVE_LIBFUZZER)
    message(FATAL_ERROR "EH_FUZZ: ${CMAKE_CXX_COMPILER} cannot link -fsanitize=fuzzer "
                        "(use clang with its runtime: scripts/install-deps installs both)")
  endif()
  # Every library is built with the sanitizers and libFuzzer's coverage, so that both see
  # inside the code under test. -fsanitize=function is left out: clang 14 cannot emit
  # its data together with the coverage tables for coroutines ("Cannot represent a
  # difference across sections").
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(eh_fuzzers)
endif()

function(eh_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS;DEFINITIONS;DEPENDS;ARGS" ${ARGN})
  # A missing seed folder would leave a target that fuzzes from nothing, or replays nothing.
  if(NOT IS_DIRECTORY "${F_CORPUS}")
    message(FATAL_ERROR "eh_fuzz ${F_NAME}: no seed corpus folder ${F_CORPUS}")
  endif()
  if(EH_FUZZ)
    set(target ${F_NAME})
  elseif(EH_BUILD_TESTS)
    set(target ${F_NAME}_seeds)
  else()
    return()
  endif()
  add_executable(${target} ${F_SOURCES})
  target_include_directories(${target} PRIVATE ${EH_ROOT})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_compile_definitions(${target} PRIVATE ${F_DEFINITIONS})
  if(F_DEPENDS)
    add_dependencies(${target} ${F_DEPENDS})
  endif()
  eh_warnings(${target})
  string(REGEX REPLACE "^fuzz_" "" short ${F_NAME})
  if(EH_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(eh_fuzzers ${target})
    add_test(NAME fuzz.${short}
      COMMAND bash ${EH_ROOT}/fuzz/run-fuzzer.sh $<TARGET_FILE:${target}> ${F_CORPUS}
              ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.work ${F_ARGS})
    set_tests_properties(fuzz.${short} PROPERTIES LABELS fuzz)
  else()
    target_sources(${target} PRIVATE ${EH_ROOT}/fuzz/ReplaySeeds.cpp)
    add_test(NAME fuzz_seeds.${short} COMMAND ${target} ${F_CORPUS})
    set_tests_properties(fuzz_seeds.${short} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()
