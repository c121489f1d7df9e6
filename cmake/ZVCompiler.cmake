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
