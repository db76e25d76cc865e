# Configures embedding/, which adds this source tree with add_subdirectory(), and checks that the
# embedding project gets the suite and the helper but none of this project's own tests, fuzzers,
# benchmarks or shortcuts. Nothing is built: its ctest lists the one test the helper registers
# while the suite is not built yet.
#
#   cmake -D SOURCE_DIR=... -D SCRATCH_DIR=... -D GENERATOR=... [-D TOOLCHAIN_FILE=...]
#         -P run_embedding.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(build "${SCRATCH_DIR}/build")
file(REMOVE_RECURSE "${SCRATCH_DIR}")
set(configure "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/embedding" -B "${build}"
  -G "${GENERATOR}" "-DINTAKE_SOURCE_DIR=${SOURCE_DIR}")
if(TOOLCHAIN_FILE)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
run(0 ${configure})

run(0 "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -N)
if(NOT run_output MATCHES "embedded\\.NOT_BUILT" OR NOT run_output MATCHES "Total Tests: 1\n")
  message(FATAL_ERROR "expected only the helper's test in the embedding project:\n${run_output}")
endif()

run(0 "${CMAKE_COMMAND}" --build "${build}" --target help)
foreach(target intake-checks jex)
  if(NOT run_output MATCHES "(^|\n)${target}:")
    message(FATAL_ERROR "the embedding project has no target ${target}:\n${run_output}")
  endif()
endforeach()
foreach(target gtest text_tests intake-bench run-checks)
  if(run_output MATCHES "(^|\n)${target}:")
    message(FATAL_ERROR "the embedding project got this project's target ${target}")
  endif()
endforeach()
