# Most of a file's compile time goes to parsing the standard library's headers, again in every
# file. One precompiled header of those most files include, built once and reused by every
# target of ours, saves most of it. GCC only: where a precompiled header does not fit a file's
# flags, GCC reads the headers themselves as usual.
#
# On in the `checks` preset, the first build a user makes, and off elsewhere: with the
# precompiled header, GCC 12 no longer recognises std::string's operator+ as the standard
# library's own code and reports false overflows in it (-Warray-bounds, -Wstringop-overflow,
# -Wrestrict), so a build that uses it turns those warnings off, and the builds that treat
# warnings as errors keep them.

option(INTAKE_PRECOMPILED_HEADERS "Precompile the common standard headers once for every target"
  OFF)

# intake_use_precompiled_headers(): call after the targets are made; every target built from this
# project's folders then reuses the one precompiled header.
function(intake_use_precompiled_headers)
  if(NOT INTAKE_PRECOMPILED_HEADERS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(intake_options INTERFACE -Wno-array-bounds -Wno-stringop-overflow
      -Wno-restrict)
  endif()
  # The library every other target of ours builds on: built first, it compiles the precompiled
  # header for them all.
  set(owner intake_base)
  get_target_property(owned ${owner} PRECOMPILE_HEADERS)
  if(NOT owned)
    target_precompile_headers(${owner} PRIVATE
      <algorithm> <array> <atomic> <charconv> <chrono> <cstddef> <cstdint> <cstdio> <cstring>
      <exception> <filesystem> <functional> <memory> <optional> <ostream> <span> <string>
      <string_view> <system_error> <thread> <utility> <variant> <vector>)
  endif()

  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
      # Ours only: not GoogleTest's.
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subfolder}" NORMALIZE ours)
      if(ours)
        list(APPEND folders ${subfolder})
      endif()
    endforeach()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      # A target of C sources only has no use for it (and CMake could not give it one).
      get_target_property(sources ${target} SOURCES)
      list(FILTER sources EXCLUDE REGEX "\\.c$")
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$"
         AND NOT target STREQUAL "${owner}" AND NOT reused AND sources)
        target_precompile_headers(${target} REUSE_FROM ${owner})
      endif()
    endforeach()
  endwhile()
endfunction()
