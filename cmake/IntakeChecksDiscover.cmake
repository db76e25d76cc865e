# Run by ctest, through the file intake_checks_add_tests() generates: lists the suite's checks and
# writes the CTest script that adds one test per check, which that file then includes.

include_guard(GLOBAL)

# A CMake argument that stands for `text` whatever characters it holds.
function(_intake_checks_quote out text)
  set(equals "=")
  while(text MATCHES "\\]${equals}\\]")
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

function(_intake_checks_quote_list out)
  set(quoted "")
  foreach(item IN LISTS ARGN)
    _intake_checks_quote(item "${item}")
    string(APPEND quoted " ${item}")
  endforeach()
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

function(intake_checks_discover)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "SUITE;CMAKE;NOT_BUILT_MESSAGE;EMULATOR;JEX;TEST_PREFIX;LABELS;JUNIT_DIR;TIMEOUT;PROPERTIES;TEST_LIST;INCLUDE_FILE;TESTS_FILE"
    "")

  if(NOT EXISTS "${arg_SUITE}")
    # Not built yet: one test that fails and says what to build, instead of none that pass.
    _intake_checks_quote(name "${arg_TEST_PREFIX}NOT_BUILT")
    _intake_checks_quote_list(command "${arg_CMAKE}" -E echo "${arg_NOT_BUILT_MESSAGE}")
    _intake_checks_quote(test_list "${arg_TEST_LIST}")
    file(WRITE "${arg_TESTS_FILE}" "add_test(${name}${command})\n"
      "set_tests_properties(${name} PROPERTIES WILL_FAIL TRUE)\n"
      "set(${test_list} ${name})\n")
    return()
  endif()
  if(EXISTS "${arg_TESTS_FILE}" AND "${arg_TESTS_FILE}" IS_NEWER_THAN "${arg_SUITE}"
     AND "${arg_TESTS_FILE}" IS_NEWER_THAN "${arg_INCLUDE_FILE}")
    return()
  endif()

  set(list_command ${arg_EMULATOR} "${arg_SUITE}" --list)
  execute_process(COMMAND ${list_command}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
  string(JOIN " " shown_command ${list_command})
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "intake-checks: listing the checks failed (${status}): ${shown_command}\n"
      "${errors}")
  endif()

  string(REPLACE "\r" "" listing "${listing}")
  string(REGEX MATCHALL "[^\n]+" checks "${listing}")
  set(script "# Generated when ctest started, from: ${shown_command}\n")
  set(tests "")
  foreach(check IN LISTS checks)
    # A check's name becomes part of a test's name and of a file name.
    if(NOT check MATCHES "^[A-Za-z0-9_]+$")
      message(FATAL_ERROR "intake-checks: unexpected line \"${check}\" in the list of checks "
        "from: ${shown_command}")
    endif()
    set(test "${arg_TEST_PREFIX}${check}")
    list(APPEND tests "${test}")

    set(command ${arg_EMULATOR} "${arg_SUITE}" "${check}" --exact --no-checks error)
    if(arg_JUNIT_DIR)
      string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" junit_name "${test}")
      list(APPEND command --junit "${arg_JUNIT_DIR}/${junit_name}.xml")
    endif()
    _intake_checks_quote(quoted_test "${test}")
    _intake_checks_quote_list(quoted_command ${command})
    string(APPEND script "add_test(${quoted_test}${quoted_command})\n")

    string(REPLACE ";" "\\;" jex "${arg_JEX}")
    _intake_checks_quote(environment "INTAKE_BIN_jex=set:${jex}")
    set(properties "ENVIRONMENT_MODIFICATION ${environment}")
    if(arg_LABELS)
      _intake_checks_quote(labels "${arg_LABELS}")
      string(APPEND properties " LABELS ${labels}")
    endif()
    if(arg_TIMEOUT)
      string(APPEND properties " TIMEOUT ${arg_TIMEOUT}")
    endif()
    _intake_checks_quote_list(more ${arg_PROPERTIES})
    string(APPEND script "set_tests_properties(${quoted_test} PROPERTIES ${properties}${more})\n")
  endforeach()
  _intake_checks_quote(test_list "${arg_TEST_LIST}")
  _intake_checks_quote_list(quoted_tests ${tests})
  string(APPEND script "set(${test_list}${quoted_tests})\n")

  if(arg_JUNIT_DIR)
    file(MAKE_DIRECTORY "${arg_JUNIT_DIR}")
  endif()
  file(WRITE "${arg_TESTS_FILE}" "${script}")
endfunction()
