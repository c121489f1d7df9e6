# Test registration helpers shared by every tests/ folder.
#
#   zv_add_qtest(TestName SOURCES a.cpp ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...] [GUI])
#     A QtTest program (QTEST_GUILESS_MAIN unless GUI). It runs with the
#     offscreen platform and with ZV_STAGE_DIR in its environment.
#   zv_add_c_test(TestName SOURCES a.c ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...])
#     A plain C test program; exit code 0 is a pass.
#
# LABELS: "unit" for tests that the sanitizer run repeats, "system" for
# whole-program tests.

function(_zv_register_test name)
  cmake_parse_arguments(ARG "" "" "LABELS;RESOURCE_LOCK;ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${name})
  set(_env "ZV_STAGE_DIR=${ZV_STAGE_DIR}" "QT_QPA_PLATFORM=offscreen"
           "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 300)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()

function(zv_add_qtest name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE Qt5::Test Qt5::Core ${ARG_LIBS})
  _zv_register_test(${name} LABELS ${ARG_LABELS} RESOURCE_LOCK ${ARG_RESOURCE_LOCK} ENV ${ARG_ENV})
endfunction()

function(zv_add_c_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  _zv_register_test(${name} LABELS ${ARG_LABELS} RESOURCE_LOCK ${ARG_RESOURCE_LOCK} ENV ${ARG_ENV})
endfunction()
