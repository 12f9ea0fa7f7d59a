# Sanitizer and fuzzing builds (kept out of the normal build).
#
#   -DPSX_SANITIZE=address,undefined   instruments everything built in this tree; any finding aborts
#   -DPSX_BUILD_FUZZERS=ON             (clang only) adds the libFuzzer targets of psx_add_fuzzer and
#                                      coverage instrumentation; implies address,undefined when
#                                      PSX_SANITIZE is empty
#
# tools/ci-extra.sh configures such a tree in build-asan/ with clang.

set(PSX_SANITIZE "" CACHE STRING "Sanitizers to build everything with, e.g. address,undefined")
option(PSX_BUILD_FUZZERS "Build the libFuzzer targets" OFF)

set(PSX_FUZZING OFF)
if(PSX_BUILD_FUZZERS)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(PSX_FUZZING ON)
    if(NOT PSX_SANITIZE)
      set(PSX_SANITIZE "address,undefined")
    endif()
    # Coverage for the fuzzers; the sanitizer runtime satisfies its hooks in every other binary.
    add_compile_options(-fsanitize=fuzzer-no-link)
  else()
    message(WARNING "PSX_BUILD_FUZZERS needs clang; no fuzz targets are built")
  endif()
endif()

if(PSX_SANITIZE)
  add_compile_options(-fsanitize=${PSX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PSX_SANITIZE})
endif()

# psx_add_fuzzer(<name> <sources...>): a libFuzzer executable linked against the runtime; nothing
# unless fuzzing is on.
function(psx_add_fuzzer name)
  if(NOT PSX_FUZZING)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE psx_runtime)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# psx_add_reader_fuzzer(<name> <sources...> [LIBS <libraries...>]): a libFuzzer executable built
# from its reader's own sources and the few libraries they call, not the whole runtime, so that the
# sanitizer tree compiles only what the reader needs; nothing unless fuzzing is on.
function(psx_add_reader_fuzzer name)
  if(NOT PSX_FUZZING)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# psx_collect_fuzz_targets(<dir> <out_var>): the fuzz targets declared in dir and below: every
# executable linked with libFuzzer, however its folder declares it.
function(psx_collect_fuzz_targets dir out_var)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(link_options ${target} LINK_OPTIONS)
    if(type STREQUAL "EXECUTABLE" AND link_options MATCHES "-fsanitize=([a-z,]*,)?fuzzer(,|;|$)")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    psx_collect_fuzz_targets(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# psx_write_fuzz_target_list(): writes fuzz_targets.txt in the build folder, one line per fuzz
# target of the tree (its executable's path below the build folder), so that tools/ci-extra.sh
# runs every target the build makes and none can be left out by hand. Called once every folder is
# added; nothing unless fuzzing is on.
function(psx_write_fuzz_target_list)
  if(NOT PSX_FUZZING)
    return()
  endif()
  psx_collect_fuzz_targets(${PROJECT_SOURCE_DIR} targets)
  set(lines "")
  foreach(target IN LISTS targets)
    string(APPEND lines "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${PROJECT_BINARY_DIR}>\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${lines}")
endfunction()
