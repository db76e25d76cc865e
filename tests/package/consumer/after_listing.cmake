# Included by ctest after the checks were listed: marks each test that TEST_LIST names, which the
# test driver then looks for.
foreach(test IN LISTS consumer_tests)
  set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK listed)
endforeach()
