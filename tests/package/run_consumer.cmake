# Installs this build into a scratch prefix, then configures and tests consumer/ against it: the
# consumer finds the package and registers the checks against fake_jex, and its ctest must run one
# test per check, each with its own JUnit file, and fail exactly the check the fake is told to fail.
#
#   cmake -D BUILD_DIR=... -D SCRATCH_DIR=... -D FAKE_JEX=... -D GENERATOR=...
#         [-D TOOLCHAIN_FILE=...] -P run_consumer.cmake

foreach(variable BUILD_DIR SCRATCH_DIR FAKE_JEX GENERATOR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_consumer.cmake needs -D ${variable}=...")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(prefix "${SCRATCH_DIR}/prefix")
set(build "${SCRATCH_DIR}/build")
file(REMOVE_RECURSE "${SCRATCH_DIR}")

run(0 "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

set(configure "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/consumer" -B "${build}"
  -G "${GENERATOR}" "-DFAKE_JEX=${FAKE_JEX}")
if(TOOLCHAIN_FILE)
  # A cross build searches packages only below its target's root; name the package directly.
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}"
    "-DIntakeChecks_DIR=${prefix}/lib/cmake/IntakeChecks")
else()
  list(APPEND configure "-DCMAKE_PREFIX_PATH=${prefix}")
endif()
run(0 ${configure})

set(checks message_file_body_accepted positional_mangled_body_rejected stdin_body_accepted)

# property_of(VARIABLE TEST_JSON NAME): a test's property from `ctest --show-only=json-v1`, an
# array as a list; empty when the test does not have it.
function(property_of out test name)
  set(value "")
  string(JSON count LENGTH "${test}" properties)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON property_name GET "${test}" properties ${index} name)
    if(property_name STREQUAL name)
      string(JSON type TYPE "${test}" properties ${index} value)
      if(type STREQUAL "ARRAY")
        string(JSON items LENGTH "${test}" properties ${index} value)
        math(EXPR last_item "${items} - 1")
        foreach(item RANGE ${last_item})
          string(JSON element GET "${test}" properties ${index} value ${item})
          list(APPEND value "${element}")
        endforeach()
      else()
        string(JSON value GET "${test}" properties ${index} value)
      endif()
    endif()
  endforeach()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The registration: one test per check, with what the call asked for.
run(0 "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --show-only=json-v1)
set(registered "${run_output}")
string(JSON count LENGTH "${registered}" tests)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "expected 3 tests, one per check, got ${count}:\n${registered}")
endif()
math(EXPR last "${count} - 1")
set(names "")
foreach(index RANGE ${last})
  string(JSON test GET "${registered}" tests ${index})
  string(JSON name GET "${test}" name)
  list(APPEND names "${name}")
  property_of(environment "${test}" ENVIRONMENT_MODIFICATION)
  property_of(labels "${test}" LABELS)
  list(SORT labels)
  property_of(timeout "${test}" TIMEOUT)
  property_of(cost "${test}" COST)
  property_of(lock "${test}" RESOURCE_LOCK)
  if(NOT environment STREQUAL "INTAKE_BIN_jex=set:${FAKE_JEX}" OR NOT labels STREQUAL "alarm;intake"
     OR NOT timeout EQUAL 120 OR NOT cost EQUAL 3 OR NOT lock STREQUAL "listed")
    message(FATAL_ERROR "${name} was registered with other properties:\n${test}")
  endif()
endforeach()
list(SORT names)
list(TRANSFORM checks PREPEND "alarm." OUTPUT_VARIABLE expected_names)
if(NOT names STREQUAL expected_names)
  message(FATAL_ERROR "tests registered: ${names}; expected: ${expected_names}")
endif()

# INTAKE_BIN_jex is the registration's, whatever ctest's environment holds.
set(ENV{INTAKE_BIN_jex} "${SCRATCH_DIR}/no-such-jex")

# The fake honours the contract unless told otherwise: every check passes.
run(0 "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure)

# Told to exit with 0 whatever the body, it accepts the mangled body: that check alone fails.
file(REMOVE_RECURSE "${build}/junit")
set(ENV{FAKE_JEX_EXIT} 0)
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
unset(ENV{FAKE_JEX_EXIT})
if(status EQUAL 0 OR NOT out MATCHES "tests passed, 1 tests failed out of 3"
   OR NOT out MATCHES "alarm\\.positional_mangled_body_rejected \\(Failed\\)")
  message(FATAL_ERROR "expected alarm.positional_mangled_body_rejected alone to fail:\n${out}")
endif()

# Each test wrote its own JUnit file, about its own check.
foreach(check IN LISTS checks)
  set(junit "${build}/junit/alarm.${check}.xml")
  if(NOT EXISTS "${junit}")
    message(FATAL_ERROR "no JUnit file ${junit}")
  endif()
  file(READ "${junit}" xml)
  if(NOT xml MATCHES "<testcase [^>]*name=\"${check}\"")
    message(FATAL_ERROR "${junit} has no test case for ${check}:\n${xml}")
  endif()
  string(REGEX MATCHALL "<testcase " cases "${xml}")
  list(LENGTH cases case_count)
  string(FIND "${xml}" "<failure" failure_at)
  if(check STREQUAL "positional_mangled_body_rejected")
    set(failed TRUE)
    set(expectation "a <failure>")
  else()
    set(failed FALSE)
    set(expectation "no <failure>")
  endif()
  if(NOT case_count EQUAL 1 OR (failed AND failure_at EQUAL -1)
     OR (NOT failed AND NOT failure_at EQUAL -1))
    message(FATAL_ERROR "${junit}: expected one test case and ${expectation}:\n${xml}")
  endif()
endforeach()
