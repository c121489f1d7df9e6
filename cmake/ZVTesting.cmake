# Test registration helpers shared by every tests/ folder.
#
#   zv_add_qtest(TestName SOURCES a.cpp ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...] [GUI])
#     A QtTest program (QTEST_GUILESS_MAIN unless GUI). It runs with the
#     offscreen platform and with ZV_STAGE_DIR in its environment.
#   zv_add_c_test(TestName SOURCES a.c ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...])
#     A plain C test program; exit code 0 is a pass.
#
# LABELS: "unit" for tests that the sanitizer run repeats, "system" for
# whole-program tests. ("memcheck": the smcrypto unit tests under valgrind,
# which only a build without sanitizers has; tests/smcrypto/CMakeLists.txt.)
#
#   zv_test_leak_check_before_teardown(<dir>)
#     Under the sanitizers, the QtTest programs made in <dir> and below check
#     for leaks before Qt's teardown (zv_leak_check_before_teardown).
#
#   zv_test_precompiled_qttest(<targets...>)
#     <QtTest> precompiled for test programs and test support libraries made
#     without zv_add_qtest (which does this itself); see below.
#
# RESOURCE_LOCK names what a test shares with the other tests and with a
# system running on the machine: "slottable" (the slot table and its
# semaphore), "logdir" (the brand's log directory), "processes" (programs the
# daemon looks for by name), "ports" (the web bridge's fixed loopback ports
# 51913-51917). Such a test runs through ZV_ISOLATE, in namespaces of its own
# (nested in the run's when ./test.sh isolates the whole run), also under a
# plain `ctest`. Where the tests get namespaces, nothing is shared and ctest
# runs them side by side; where they do not, the locks order them.
# zv_test_resource_lock() sets the locks a test keeps here.

set(ZV_ISOLATE "${CMAKE_SOURCE_DIR}/scripts/isolate.sh")
set(ZV_SHARED_RESOURCES slottable logdir processes ports)

# Whether namespaces are to be had, asked of ZV_ISOLATE itself from the build
# tree, as the tests will call it. Should they be missing at test time after
# all, ZV_ISOLATE runs the unlocked tests one at a time through ZV_TEST_LOCK.
execute_process(COMMAND "${ZV_ISOLATE}" sh -c "echo \"\$ZV_TEST_ISOLATION\""
                WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
                OUTPUT_VARIABLE _zv_isolation OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_zv_isolation STREQUAL "namespaces")
  set(ZV_TEST_NAMESPACES ON)
  message(STATUS "Tests that share the slot table, log directory, processes or ports: "
                 "in namespaces of their own, side by side")
else()
  set(ZV_TEST_NAMESPACES OFF)
  message(STATUS "Tests that share the slot table, log directory, processes or ports: "
                 "no namespaces here, one at a time")
endif()

# zv_isolated_command(<out var> <resource locks> <command...>): the command,
# behind ZV_ISOLATE when one of the locks is a shared resource.
function(zv_isolated_command out locks)
  set(_command ${ARGN})
  foreach(_r IN LISTS locks)
    if(_r IN_LIST ZV_SHARED_RESOURCES)
      set(_command "${ZV_ISOLATE}" ${ARGN})
      break()
    endif()
  endforeach()
  set(${out} ${_command} PARENT_SCOPE)
endfunction()

# zv_test_resource_lock(<locks> <tests...>): the resource locks the tests
# keep here. Call it after the tests' ENVIRONMENT is set (it adds to it).
function(zv_test_resource_lock locks)
  set(_kept ${locks})
  if(ZV_TEST_NAMESPACES)
    list(REMOVE_ITEM _kept ${ZV_SHARED_RESOURCES})
  endif()
  foreach(_test IN LISTS ARGN)
    if(_kept)
      set_property(TEST ${_test} PROPERTY RESOURCE_LOCK ${_kept})
    endif()
    if(NOT "${_kept}" STREQUAL "${locks}")
      set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT
                   "ZV_TEST_LOCK=${CMAKE_BINARY_DIR}/isolated-tests.lock")
    endif()
  endforeach()
endfunction()

# Precompiled <QtTest>. Nearly every test source starts with it, and it brings
# the whole of QtCore: parsing it is most of a test's compile time. One
# precompiled copy is built per set of Qt modules that change what <QtTest>
# declares (it reads QT_GUI_LIB, QT_WIDGETS_LIB and QT_NETWORK_LIB, which those
# modules define for whatever links them) and reused by every test target of
# that set. GCC only: GCC takes a precompiled header only when it fits the
# compilation (same relevant macros and code-generation flags) and otherwise
# parses the header itself, which -Winvalid-pch (CMake adds it) reports.
# Other compilers (the clang fuzz build, which builds no test program) parse
# as before.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_zv_test_pch_default ON)
else()
  set(_zv_test_pch_default OFF)
endif()
option(ZV_TEST_PCH "Precompile <QtTest> for the test programs (GCC)" ${_zv_test_pch_default})

# _zv_test_qt_modules(<out var> <target>): those of Qt's Gui, Network and
# Widgets modules that reach the target's compilation through its links.
function(_zv_test_qt_modules out target)
  set(_found)
  set(_seen)
  get_target_property(_todo ${target} LINK_LIBRARIES)
  while(_todo)
    list(POP_FRONT _todo _lib)
    # $<LINK_ONLY:...> and other generator expressions carry no compile
    # definitions that <QtTest> reads; plain files carry none at all.
    if(_lib MATCHES "^\\$<" OR NOT TARGET "${_lib}" OR _lib IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen "${_lib}")
    if(_lib MATCHES "^Qt5::(Gui|Network|Widgets)$")
      list(APPEND _found ${CMAKE_MATCH_1})
    endif()
    get_target_property(_next "${_lib}" INTERFACE_LINK_LIBRARIES)
    if(_next)
      list(APPEND _todo ${_next})
    endif()
  endwhile()
  list(SORT _found)
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Called at the end of the target's directory, when its links are complete.
function(_zv_test_apply_pch target)
  _zv_test_qt_modules(_modules ${target})
  if(_modules)
    string(JOIN _ _variant ${_modules})
    string(TOLOWER "${_variant}" _variant)
  else()
    set(_variant core)
  endif()
  set(_origin zvtestpch_${_variant})
  if(NOT TARGET ${_origin})
    # A source of its own, so that the header is compiled once with nothing else.
    set(_source "${CMAKE_BINARY_DIR}/zvtestpch/${_origin}.cpp")
    file(CONFIGURE OUTPUT "${_source}" CONTENT "// <QtTest> for the ${_variant} tests\n")
    add_library(${_origin} OBJECT "${_source}")
    list(TRANSFORM _modules PREPEND Qt5::)
    target_link_libraries(${_origin} PRIVATE Qt5::Test Qt5::Core ${_modules})
    target_precompile_headers(${_origin} PRIVATE <QtTest>)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_origin})
  # Loading the header costs a source that does not include it about as much
  # as its templates' instantiation, seconds: AUTOMOC's collected sources
  # (mostly empty, the tests include their own .moc) go without it.
  get_target_property(_autogen ${target} AUTOGEN_BUILD_DIR)
  if(NOT _autogen)
    set(_autogen "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen")
  endif()
  set_source_files_properties("${_autogen}/mocs_compilation.cpp" PROPERTIES
                              SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(zv_test_precompiled_qttest)
  if(NOT ZV_TEST_PCH)
    return()
  endif()
  foreach(_target IN LISTS ARGN)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _zv_test_apply_pch [[${_target}]])")
  endforeach()
endfunction()

function(_zv_register_test name)
  cmake_parse_arguments(ARG "" "" "LABELS;RESOURCE_LOCK;ENV" ${ARGN})
  zv_isolated_command(_command "${ARG_RESOURCE_LOCK}" "$<TARGET_FILE:${name}>")
  add_test(NAME ${name} COMMAND ${_command})
  # LSAN_OPTIONS matters only under the sanitizers: the offscreen platform's
  # own leak at exit is not ours (tests/lsan-qt.supp).
  set(_env "ZV_STAGE_DIR=${ZV_STAGE_DIR}" "QT_QPA_PLATFORM=offscreen"
           "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
           "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan-qt.supp" ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 300)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    zv_test_resource_lock("${ARG_RESOURCE_LOCK}" ${name})
  endif()
endfunction()

# zv_test_leak_check_before_teardown(<dir>): every QtTest program made in
# <dir> or below, by zv_add_qtest or by hand, checks for leaks before Qt's
# teardown (zv_leak_check_before_teardown). Call it once all of them are made.
function(zv_test_leak_check_before_teardown dir)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    get_target_property(_libs ${_target} LINK_LIBRARIES)
    if(_type STREQUAL "EXECUTABLE" AND "Qt5::Test" IN_LIST _libs)
      zv_leak_check_before_teardown(${_target})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    zv_test_leak_check_before_teardown("${_sub}")
  endforeach()
endfunction()

function(zv_add_qtest name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE Qt5::Test Qt5::Core ${ARG_LIBS})
  zv_test_precompiled_qttest(${name})
  _zv_register_test(${name} LABELS ${ARG_LABELS} RESOURCE_LOCK ${ARG_RESOURCE_LOCK} ENV ${ARG_ENV})
endfunction()

function(zv_add_c_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  _zv_register_test(${name} LABELS ${ARG_LABELS} RESOURCE_LOCK ${ARG_RESOURCE_LOCK} ENV ${ARG_ENV})
endfunction()
