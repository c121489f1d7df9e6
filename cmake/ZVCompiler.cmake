# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)

if(ZV_SANITIZE)
  string(REPLACE "," ";" _zv_sanitizers "${ZV_SANITIZE}")
  foreach(_s IN LISTS _zv_sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()

# zv_leak_check_before_teardown(<targets...>): in a build with
# AddressSanitizer or LeakSanitizer, the programs check for leaks as they end,
# before the libraries' own destructors, where Qt loses the data of a thread
# that is still ending (cmake/early_leak_check.c says why). Every Qt program
# that a test starts or that is a test gets it; other builds get nothing.
function(zv_leak_check_before_teardown)
  if(NOT ZV_SANITIZE MATCHES "(^|,)(address|leak)(,|$)")
    return()
  endif()
  set(_source "${CMAKE_SOURCE_DIR}/cmake/early_leak_check.c")
  foreach(_target IN LISTS ARGN)
    target_sources(${_target} PRIVATE "${_source}")
    # C: a test's precompiled <QtTest> has no C flavour to reuse.
    set_source_files_properties("${_source}" TARGET_DIRECTORY ${_target}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()
