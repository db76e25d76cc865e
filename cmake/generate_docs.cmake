# Writes the manual page and the completion scripts that `intake-checks --generate` prints into
# OUTPUT_DIR, and a copy of the page compressed as Debian packages keep it (when GZIP is given).
#
#   cmake -D PROGRAM=<intake-checks> [-D EMULATOR=<wine wrapper>] -D OUTPUT_DIR=<folder>
#         [-D GZIP=<gzip>] -P generate_docs.cmake

cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
foreach(generated "man=intake-checks.1" "bash=intake-checks.bash" "zsh=_intake-checks"
                  "fish=intake-checks.fish" "powershell=_intake-checks.ps1")
  string(REPLACE "=" ";" generated "${generated}")
  list(GET generated 0 what)
  list(GET generated 1 file)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --generate ${what}
    OUTPUT_FILE "${OUTPUT_DIR}/${file}.new" ERROR_VARIABLE errors RESULT_VARIABLE status)
  file(SIZE "${OUTPUT_DIR}/${file}.new" size)
  if(NOT status EQUAL 0 OR size EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --generate ${what} failed (${status}): ${errors}")
  endif()
  file(RENAME "${OUTPUT_DIR}/${file}.new" "${OUTPUT_DIR}/${file}")
endforeach()
if(GZIP)
  # -n: no name or time stamp in the header, so the same page gives the same bytes.
  execute_process(COMMAND "${GZIP}" -9 -n -c "${OUTPUT_DIR}/intake-checks.1"
    OUTPUT_FILE "${OUTPUT_DIR}/intake-checks.1.gz" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GZIP} could not compress the manual page (${status})")
  endif()
endif()
