# Configures embedding/, which adds this source tree with add_subdirectory() beside a jex target of
# its own, and checks that the embedding project gets the suite and the helper but none of this
# project's own tests, fuzzers, benchmarks or shortcuts; that before the build the one stand-in
# test fails saying what to build; and that once built, its ctest runs the checks against its own
# jex and passes.
#
#   cmake -D SOURCE_DIR=... -D SCRATCH_DIR=... -D GENERATOR=... [-D TOOLCHAIN_FILE=...]
#         [-D BUILD_AND_TEST=ON] -P run_embedding.cmake
#
# Without BUILD_AND_TEST it stops before the build.

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(build "${SCRATCH_DIR}/build")
file(REMOVE_RECURSE "${SCRATCH_DIR}")
# With the precompiled header, as the quickest build of the suite, and to see it work embedded.
set(configure "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/embedding" -B "${build}"
  -G "${GENERATOR}" "-DINTAKE_SOURCE_DIR=${SOURCE_DIR}" -DINTAKE_PRECOMPILED_HEADERS=ON)
if(TOOLCHAIN_FILE)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
run(0 ${configure})

run(0 "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -N)
if(NOT run_output MATCHES "embedded\\.NOT_BUILT" OR NOT run_output MATCHES "Total Tests: 1\n")
  message(FATAL_ERROR "expected only the helper's test in the embedding project:\n${run_output}")
endif()

# Before the build, the stand-in fails and says what to build.
run(8 "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure)
if(NOT run_output MATCHES "embedded\\.NOT_BUILT [^\n]*Failed"
   OR NOT run_output MATCHES "cmake --build [^\n]*--target intake-checks")
  message(FATAL_ERROR "expected the stand-in test to fail and name what to build:\n${run_output}")
endif()

run(0 "${CMAKE_COMMAND}" --build "${build}" --target help)
foreach(target jex intake-checks intake_checks_jex)
  if(NOT run_output MATCHES "(^|\n)${target}:")
    message(FATAL_ERROR "the embedding project has no target ${target}:\n${run_output}")
  endif()
endforeach()
foreach(target gtest text_tests intake-bench run-checks)
  if(run_output MATCHES "(^|\n)${target}:")
    message(FATAL_ERROR "the embedding project got this project's target ${target}")
  endif()
endforeach()

if(NOT BUILD_AND_TEST)
  return()
endif()
run(0 "${CMAKE_COMMAND}" --build "${build}")

# Its own jex, not ours, is the one checked: it notes every run.
set(log "${SCRATCH_DIR}/embedding-jex.log")
set(ENV{EMBEDDING_JEX_LOG} "${log}")
run(0 "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure)
unset(ENV{EMBEDDING_JEX_LOG})
if(NOT run_output MATCHES "100% tests passed, 0 tests failed out of 3")
  message(FATAL_ERROR "expected the three checks to pass:\n${run_output}")
endif()
file(STRINGS "${log}" runs)
list(LENGTH runs run_count)
if(NOT run_count EQUAL 3)
  message(FATAL_ERROR "the embedding project's jex ran ${run_count} times, expected once per "
    "check:\n${run_output}")
endif()
