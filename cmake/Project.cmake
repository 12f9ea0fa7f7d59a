# Build helpers shared by every folder.
#
# The folder libraries call one another in both directions (devices raise interrupts in core/,
# core/ catches the devices up), so everything that links the runtime links one rescanned group
# of all of them: `psx_runtime`.

set_property(GLOBAL PROPERTY PSX_RUNTIME_LIBS "")

# psx_add_library(<name> <sources...>): the static library of one folder.
function(psx_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY PSX_RUNTIME_LIBS ${name})
endfunction()

function(psx_finish_link_group)
  get_property(libs GLOBAL PROPERTY PSX_RUNTIME_LIBS)
  add_library(psx_runtime INTERFACE)
  target_link_libraries(psx_runtime INTERFACE "$<LINK_GROUP:RESCAN,${libs}>")
  target_include_directories(psx_runtime INTERFACE ${PROJECT_SOURCE_DIR})
endfunction()

# psx_add_gtest(<name> [PREFIX <p>] <sources...>): one GoogleTest executable linked against the
# runtime, its cases registered with CTest one by one (names prefixed with <p> when given). Tests
# run in their own scratch directory.
function(psx_add_gtest name)
  cmake_parse_arguments(arg "" "PREFIX" "" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE psx_runtime GTest::gtest GTest::gtest_main GTest::gmock)
  set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
  file(MAKE_DIRECTORY ${workdir})
  # The environment goes through `env` as the test launcher: a list-valued ENVIRONMENT property
  # loses all but its first entry on its way through gtest_discover_tests.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR env
    "PSX_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/../shared/fixtures" "PSX_GUEST_DIR=${PROJECT_BINARY_DIR}/tests/guest")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${workdir} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${arg_PREFIX}")
endfunction()
