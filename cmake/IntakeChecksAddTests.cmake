# intake_checks_add_tests(JEX <target or absolute path>
#                         [TEST_PREFIX prefix]
#                         [LABELS label...]
#                         [JUNIT_DIR dir]
#                         [TIMEOUT seconds]
#                         [PROPERTIES name value...]
#                         [TEST_LIST variable])
#
# Registers one CTest test per check of IntakeChecks::intake-checks, each checking the given jex:
#
#   intake-checks CHECK --exact --no-checks error [--junit JUNIT_DIR/PREFIXCHECK.xml]
#
# with INTAKE_BIN_jex set to JEX. The checks are listed when ctest starts (`intake-checks --list`,
# through CMAKE_CROSSCOMPILING_EMULATOR when cross-compiling), so the tests always follow the
# suite that was built or installed. The listing is kept until the suite changes.
#
#   JEX          the jex to check: an executable target, or an absolute path
#   TEST_PREFIX  put before each check's name to make the test's name (default: none)
#   LABELS       CTest labels of every test
#   JUNIT_DIR    each test writes its own JUnit XML file here, named after the test (relative
#                to the current binary directory)
#   TIMEOUT      CTest's time limit of each test, in seconds
#   PROPERTIES   more test properties, as for set_tests_properties(); INTAKE_BIN_jex is set with
#                ENVIRONMENT_MODIFICATION, so an ENVIRONMENT given here keeps it
#   TEST_LIST    the variable that holds the tests' names in CTest's scripts, after the
#                listing (default: INTAKE_CHECKS_TESTS)

include_guard(GLOBAL)

function(intake_checks_add_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "JEX;TEST_PREFIX;JUNIT_DIR;TIMEOUT;TEST_LIST"
    "LABELS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "intake_checks_add_tests: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET IntakeChecks::intake-checks)
    message(FATAL_ERROR "intake_checks_add_tests: there is no target IntakeChecks::intake-checks: "
      "call find_package(IntakeChecks CONFIG REQUIRED) first, or add the intake-checks project "
      "with add_subdirectory() or FetchContent")
  endif()

  if(NOT arg_JEX)
    message(FATAL_ERROR "intake_checks_add_tests: JEX is required: the jex target or the "
      "absolute path of the jex to check")
  elseif(TARGET "${arg_JEX}")
    set(jex "$<TARGET_FILE:${arg_JEX}>")
  elseif(IS_ABSOLUTE "${arg_JEX}")
    set(jex "${arg_JEX}")
  else()
    message(FATAL_ERROR "intake_checks_add_tests: JEX \"${arg_JEX}\" is neither a target nor "
      "an absolute path")
  endif()

  if(DEFINED arg_TIMEOUT AND NOT arg_TIMEOUT MATCHES "^[0-9]+(\\.[0-9]+)?$")
    message(FATAL_ERROR "intake_checks_add_tests: TIMEOUT \"${arg_TIMEOUT}\" is not a number "
      "of seconds")
  endif()
  if(NOT arg_TEST_LIST)
    set(arg_TEST_LIST INTAKE_CHECKS_TESTS)
  endif()
  set(junit_dir "")
  if(arg_JUNIT_DIR)
    get_filename_component(junit_dir "${arg_JUNIT_DIR}" ABSOLUTE
      BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()

  # ctest starts the tests and the listing; a program built for another system runs through
  # the emulator the build names.
  get_target_property(emulator IntakeChecks::intake-checks CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator "")
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
      set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
  endif()

  # What the stand-in test says while the suite is not built yet: the targets that make it and the
  # jex, by their real names, or for an installed suite, that its program is missing.
  get_target_property(suite_imported IntakeChecks::intake-checks IMPORTED)
  if(suite_imported)
    set(not_built "intake-checks is not where the IntakeChecks package says it is: install the "
      "package again")
  else()
    set(targets intake-checks)
    if(TARGET "${arg_JEX}")
      get_target_property(jex_target "${arg_JEX}" ALIASED_TARGET)
      get_target_property(jex_imported "${arg_JEX}" IMPORTED)
      if(NOT jex_target)
        set(jex_target "${arg_JEX}")
      endif()
      if(NOT jex_imported AND NOT jex_target IN_LIST targets)
        list(APPEND targets "${jex_target}")
      endif()
    endif()
    list(JOIN targets " " targets)
    set(not_built "intake-checks is not built yet: build it before running the tests, e.g. "
      "`cmake --build \"${CMAKE_BINARY_DIR}\"`, or `cmake --build \"${CMAKE_BINARY_DIR}\" "
      "--target ${targets}`")
  endif()
  string(CONCAT not_built ${not_built})

  # Several calls in one directory each get their own files.
  get_property(calls DIRECTORY PROPERTY INTAKE_CHECKS_ADD_TESTS_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(DIRECTORY PROPERTY INTAKE_CHECKS_ADD_TESTS_CALLS ${calls})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/intake_checks_tests_${calls}")

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(include_file "${base}_include-$<CONFIG>.cmake")
  else()
    set(include_file "${base}_include.cmake")
  endif()
  set(discover_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/IntakeChecksDiscover.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"# Generated by intake_checks_add_tests(): lists the checks when ctest starts and adds a test each.
include([==[${discover_script}]==])
intake_checks_discover(
  SUITE [==[$<TARGET_FILE:IntakeChecks::intake-checks>]==]
  CMAKE [==[${CMAKE_COMMAND}]==]
  NOT_BUILT_MESSAGE [==[${not_built}]==]
  EMULATOR [==[${emulator}]==]
  JEX [==[${jex}]==]
  TEST_PREFIX [==[${arg_TEST_PREFIX}]==]
  LABELS [==[${arg_LABELS}]==]
  JUNIT_DIR [==[${junit_dir}]==]
  TIMEOUT [==[${arg_TIMEOUT}]==]
  PROPERTIES [==[${arg_PROPERTIES}]==]
  TEST_LIST [==[${arg_TEST_LIST}]==]
  INCLUDE_FILE [==[${include_file}]==]
  TESTS_FILE [==[${base}_tests-$<CONFIG>.cmake]==])
include([==[${base}_tests-$<CONFIG>.cmake]==])
")

  if(multi_config)
    file(WRITE "${base}_include.cmake"
"if(CTEST_CONFIGURATION_TYPE)
  include([==[${base}_include-]==]\${CTEST_CONFIGURATION_TYPE}.cmake)
else()
  message(\"intake-checks: no configuration to test: give ctest -C <configuration>\")
endif()
")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
