# A fuzz entry (LLVMFuzzerTestOneInput in one source file) built two ways:
#   <name>entry   object library, and <name>_replay, the replayer that any
#                 compiler builds and the unit tests run over a corpus;
#   <name>        with ZV_FUZZ and clang only, the libFuzzer program with
#                 AddressSanitizer and UndefinedBehaviorSanitizer.
#
# zv_add_fuzz_entry(<name> SOURCE <entry.cpp> LINK <libraries...>
#                   [DEFINITIONS <defs...>] [DEPENDS <targets...>])
# DEFINITIONS go to the entry in both builds; DEPENDS are targets (stand-ins,
# the stage) both programs need at run time.
set(ZV_FUZZ_REPLAYER "${CMAKE_SOURCE_DIR}/certinfo/fuzz/CertFuzzReplay.cpp")

function(zv_add_fuzz_entry name)
  cmake_parse_arguments(ARG "" "SOURCE" "LINK;DEFINITIONS;DEPENDS" ${ARGN})

  add_library(${name}entry OBJECT ${ARG_SOURCE})
  target_link_libraries(${name}entry PRIVATE ${ARG_LINK})
  add_executable(${name}_replay "${ZV_FUZZ_REPLAYER}" $<TARGET_OBJECTS:${name}entry>)
  target_link_libraries(${name}_replay PRIVATE ${ARG_LINK})

  if(ZV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "ZV_FUZZ needs clang (libFuzzer)")
    endif()
    add_executable(${name} ${ARG_SOURCE})
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()

  if(ARG_DEFINITIONS)
    foreach(_t ${name}entry ${name})
      if(TARGET ${_t})
        target_compile_definitions(${_t} PRIVATE ${ARG_DEFINITIONS})
      endif()
    endforeach()
  endif()
  if(ARG_DEPENDS)
    foreach(_t ${name}_replay ${name})
      if(TARGET ${_t})
        add_dependencies(${_t} ${ARG_DEPENDS})
      endif()
    endforeach()
  endif()
endfunction()
