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

# psx_add_self_registering_library(<name> <sources...>): code that registers itself from start-up
# constructors (built-in mods, plug-ins) and that nothing calls by name. The linker takes only
# referenced objects out of a static library, so in the rescanned group such an object would be
# dropped and its registration silently lost: these libraries are linked whole, ahead of the group
# that resolves what they use.
set_property(GLOBAL PROPERTY PSX_RUNTIME_WHOLE_LIBS "")
function(psx_add_self_registering_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY PSX_RUNTIME_WHOLE_LIBS ${name})
endfunction()

# psx_link_whole_archive(<target> <library>): links every object of a static library into <target>
# (a test's own self-registering fixture, kept out of the product).
function(psx_link_whole_archive target library)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
endfunction()

function(psx_finish_link_group)
  get_property(libs GLOBAL PROPERTY PSX_RUNTIME_LIBS)
  get_property(whole_libs GLOBAL PROPERTY PSX_RUNTIME_WHOLE_LIBS)
  add_library(psx_runtime INTERFACE)
  if(whole_libs)
    target_link_libraries(psx_runtime INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${whole_libs}>")
  endif()
  target_link_libraries(psx_runtime INTERFACE "$<LINK_GROUP:RESCAN,${libs}>")
  target_include_directories(psx_runtime INTERFACE ${PROJECT_SOURCE_DIR})
endfunction()

# psx_add_gtest(<name> [PREFIX <p>] [LABELS <l>...] <sources...>): one GoogleTest executable
# linked against the runtime, registered with psx_register_gtest.
function(psx_add_gtest name)
  cmake_parse_arguments(arg "PRODUCT" "PREFIX" "LABELS" ${ARGN})
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE psx_runtime)
  set(product)
  if(arg_PRODUCT)
    set(product PRODUCT)
  endif()
  psx_register_gtest(${name} ${product} PREFIX "${arg_PREFIX}" LABELS ${arg_LABELS})
endfunction()

# psx_test_compile_settings(<target>): how test code is compiled. Test code gains nothing from -O2,
# which doubles the cost of compiling GoogleTest's assertion macros; the code under test keeps its
# own flags in its libraries. -Og rather than -O1: it compiles faster still, and g++ 12 at -O1
# reports bounds warnings inside std::string that are not there. The precompiled headers are given
# once every test binary is known (psx_precompile_test_headers).
set(PSX_TEST_COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-Og>")
set_property(GLOBAL PROPERTY PSX_TEST_TARGETS "")
function(psx_test_compile_settings name)
  target_compile_options(${name} PRIVATE ${PSX_TEST_COMPILE_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY PSX_TEST_TARGETS ${name})
endfunction()

# psx_precompile_test_headers(): the headers almost every test file includes (GoogleTest and the
# standard library's common parts) are precompiled once and shared by every test binary compiled
# with the test options alone; a binary with options of its own (a sanitizer, say) gets its own
# copy, since a compiler handed a precompiled header built with other options may reject it or
# crash. C++ sources only: a binary's C files are guest stand-ins and modules. Called at the end
# of tests/, when every test binary and its options are known.
function(psx_precompile_test_headers)
  set(header $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/tests/support/test_pch.h>)
  add_library(psx_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cpp)
  target_link_libraries(psx_test_pch PRIVATE GTest::gtest)
  target_compile_options(psx_test_pch PRIVATE ${PSX_TEST_COMPILE_OPTIONS})
  target_precompile_headers(psx_test_pch PRIVATE ${header})
  get_target_property(shared_options psx_test_pch COMPILE_OPTIONS)
  get_property(targets GLOBAL PROPERTY PSX_TEST_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options STREQUAL shared_options)
      target_precompile_headers(${target} REUSE_FROM psx_test_pch)
    else()
      target_precompile_headers(${target} PRIVATE ${header})
    endif()
  endforeach()
endfunction()

# psx_register_gtest(<target> [PRODUCT] [PREFIX <p>] [LABELS <l>...]): makes <target> a test binary:
# our test main (each process works in a temporary folder of its own, removed at the end), the test
# data folder, and CTest entries: each case on its own (names prefixed with <p> when given), then the
# whole binary in one process, in its own order and shuffled, so that no case depends on a fresh
# process. Every entry carries the labels given (the OpenGL tests carry "gl").
# PRODUCT: the cases start the game program in a window of their own X server, which keeps about
# two processors busy (the emulation, the window's rendering, the server); the entries say so to
# CTest (label "product", two processors each), so that a run with -jN never starts more of them at
# once than the machine has room for.
function(psx_register_gtest name)
  cmake_parse_arguments(arg "PRODUCT" "PREFIX" "LABELS" ${ARGN})
  set(processors 1)
  if(arg_PRODUCT)
    list(APPEND arg_LABELS product)
    set(processors 2)
  endif()
  find_package(GTest REQUIRED)
  target_link_libraries(${name} PRIVATE psx_test_main GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE PSX_TEST_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  psx_test_compile_settings(${name})
  # The environment goes through `env` as the test launcher: a list-valued ENVIRONMENT property
  # loses all but its first entry on its way through gtest_discover_tests.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR env
    "PSX_GUEST_DIR=${PROJECT_BINARY_DIR}/tests/guest")
  if(arg_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${arg_PREFIX}"
      PROPERTIES LABELS "${arg_LABELS}" PROCESSORS ${processors})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${arg_PREFIX}")
  endif()
  # Whole-binary runs are the longest entries: a high cost makes CTest start them first, and a
  # longer time limit than the single cases keeps a loaded machine from failing them.
  set(whole_labels whole_binary ${arg_LABELS})
  add_test(NAME ${arg_PREFIX}${name}.whole COMMAND ${name})
  add_test(NAME ${arg_PREFIX}${name}.shuffled COMMAND ${name} --gtest_shuffle --gtest_repeat=3)
  set_tests_properties(${arg_PREFIX}${name}.whole ${arg_PREFIX}${name}.shuffled PROPERTIES
    COST 1000 LABELS "${whole_labels}" TIMEOUT 1800 PROCESSORS ${processors})
endfunction()
