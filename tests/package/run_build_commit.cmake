# Runs cmake/build_commit.cmake over small source trees: a git checkout of its own (its commit,
# then "-dirty" once a tracked file changes), a folder inside another project's checkout and a
# plain folder (no commit: they are not ours to name); and checks that an unchanged answer leaves
# the generated file untouched, so that builds stay cheap.
#
#   cmake -D SCRATCH_DIR=... -D GIT=... -P run_build_commit.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)
set(script ${CMAKE_CURRENT_LIST_DIR}/../../cmake/build_commit.cmake)
file(REMOVE_RECURSE "${SCRATCH_DIR}")

set(checkout "${SCRATCH_DIR}/checkout")
file(MAKE_DIRECTORY "${checkout}/vendored" "${SCRATCH_DIR}/plain")
file(WRITE "${checkout}/tracked.txt" "one\n")
set(git "${GIT}" -C "${checkout}" -c user.name=test -c user.email=test@example.invalid
  -c commit.gpgsign=false)
run(0 ${git} init -q)
run(0 ${git} add tracked.txt)
run(0 ${git} commit -q -m first)
run(0 ${git} rev-parse --short=12 HEAD)
string(STRIP "${run_output}" head)

# commit_of(VARIABLE SOURCE_DIR): what the generated source names for SOURCE_DIR.
function(commit_of out source_dir)
  run(0 "${CMAKE_COMMAND}" -D "SOURCE_DIR=${source_dir}" -D "OUTPUT=${SCRATCH_DIR}/commit.cpp"
    -D "GIT=${GIT}" -P "${script}")
  file(READ "${SCRATCH_DIR}/commit.cpp" text)
  if(NOT text MATCHES "std::string_view commit\\(\\) { return \"([^\"]*)\"; }")
    message(FATAL_ERROR "no commit() in the generated source:\n${text}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# source tree | expected commit
set(cases
  "${checkout}|${head}"
  "${checkout}/vendored|"
  "${SCRATCH_DIR}/plain|")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 source_dir)
  list(GET case 1 expected)
  commit_of(commit "${source_dir}")
  if(NOT commit STREQUAL expected)
    message(FATAL_ERROR "for ${source_dir}: commit \"${commit}\", expected \"${expected}\"")
  endif()
endforeach()

# The same answer again: the file keeps its time, so nothing that includes it is rebuilt.
commit_of(commit "${checkout}")
file(TIMESTAMP "${SCRATCH_DIR}/commit.cpp" before "%s%f")
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1.1)
commit_of(commit "${checkout}")
file(TIMESTAMP "${SCRATCH_DIR}/commit.cpp" after "%s%f")
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the generated source was rewritten though the commit stayed ${commit}")
endif()

file(APPEND "${checkout}/tracked.txt" "two\n")
commit_of(commit "${checkout}")
if(NOT commit STREQUAL "${head}-dirty")
  message(FATAL_ERROR "with a changed tracked file: commit \"${commit}\", expected ${head}-dirty")
endif()
