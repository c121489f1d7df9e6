# mbed TLS with the SM additions.
#
#   zv_link_mbedtls(<target>)
#
# Every program or test that parses certificates calls this once. It links the
# smcrypto objects ahead of Debian's static archives libmbedx509.a and
# libmbedcrypto.a, and routes the library's own calls of the entry points below
# through smcrypto with -Wl,--wrap=<symbol> (the wrapper handles the SM case and
# hands the rest to __real_<symbol>). Only calls between the library's object
# files can be redirected, so the outer entry points are wrapped as well.
#
# Linking the shared libmbed*.so instead, or forgetting this function, leaves a
# library that cannot parse SM2 certificates; the certificate tests catch that.
#
# For an executable or shared library everything is linked PRIVATE. For a static
# library it is handed on to whatever links that library.

#
# Fuzz builds only: ZV_MBEDTLS_INSTRUMENTED names a directory holding the same
# mbed TLS built with the fuzzer's coverage and sanitizers (lib/ and include/,
# made by tests/smcrypto/fuzz/mbedtls.sh), which then replaces Debian's
# archives, so that libFuzzer sees inside the parser. Every other build links
# the packaged library the system ships with.

set(ZV_MBEDTLS_INSTRUMENTED "" CACHE PATH
    "Fuzz builds only: directory of an instrumented build of the same mbed TLS")
if(ZV_MBEDTLS_INSTRUMENTED)
  if(NOT ZV_FUZZ)
    message(FATAL_ERROR "ZV_MBEDTLS_INSTRUMENTED is for fuzz builds (ZV_FUZZ=ON) only")
  endif()
  set(ZV_MBEDX509_STATIC "${ZV_MBEDTLS_INSTRUMENTED}/lib/libmbedx509.a")
  set(ZV_MBEDCRYPTO_STATIC "${ZV_MBEDTLS_INSTRUMENTED}/lib/libmbedcrypto.a")
  set(ZV_MBEDTLS_INCLUDE_DIR "${ZV_MBEDTLS_INSTRUMENTED}/include")
  foreach(_f "${ZV_MBEDX509_STATIC}" "${ZV_MBEDCRYPTO_STATIC}" "${ZV_MBEDTLS_INCLUDE_DIR}/mbedtls/config.h")
    if(NOT EXISTS "${_f}")
      message(FATAL_ERROR "ZV_MBEDTLS_INSTRUMENTED: ${_f} is missing")
    endif()
  endforeach()
  # Its headers ahead of the system's for every target (they are the same
  # version and configuration; this keeps it so even if the system's change).
  include_directories(BEFORE SYSTEM "${ZV_MBEDTLS_INCLUDE_DIR}")
else()
  find_library(ZV_MBEDX509_STATIC NAMES libmbedx509.a REQUIRED)
  find_library(ZV_MBEDCRYPTO_STATIC NAMES libmbedcrypto.a REQUIRED)
  find_path(ZV_MBEDTLS_INCLUDE_DIR mbedtls/x509_crt.h REQUIRED)
endif()

set(ZV_MBEDTLS_WRAPPED_SYMBOLS
  # certificate road
  mbedtls_oid_get_sig_alg
  mbedtls_oid_get_sig_alg_desc
  mbedtls_oid_get_pk_alg
  mbedtls_oid_get_ec_grp
  mbedtls_pk_info_from_type
  mbedtls_ecp_group_load
  mbedtls_pk_parse_subpubkey
  # lookups back
  mbedtls_oid_get_oid_by_sig_alg
  mbedtls_oid_get_oid_by_pk_alg
  mbedtls_oid_get_oid_by_ec_grp
  # signature reader and public-key writers
  mbedtls_ecdsa_read_signature
  mbedtls_pk_write_pubkey
  mbedtls_pk_write_pubkey_der
  # the generic digest layer (its records carry no function slots)
  mbedtls_md_list
  mbedtls_md_info_from_type
  mbedtls_md_info_from_string
  mbedtls_md_init_ctx
  mbedtls_md_setup
  mbedtls_md_free
  mbedtls_md_clone
  mbedtls_md_starts
  mbedtls_md_update
  mbedtls_md_finish
  mbedtls_md
  mbedtls_md_file
  mbedtls_md_process
  mbedtls_md_hmac_starts
  mbedtls_md_hmac_update
  mbedtls_md_hmac_finish
  mbedtls_md_hmac_reset
  mbedtls_md_hmac
)

function(zv_link_mbedtls target)
  get_target_property(_type ${target} TYPE)
  set(_wraps "")
  foreach(_sym IN LISTS ZV_MBEDTLS_WRAPPED_SYMBOLS)
    list(APPEND _wraps "LINKER:--wrap=${_sym}")
  endforeach()

  if(_type STREQUAL "EXECUTABLE" OR _type STREQUAL "SHARED_LIBRARY"
     OR _type STREQUAL "MODULE_LIBRARY")
    # Objects of a directly linked OBJECT library come first on the link line.
    target_link_libraries(${target} PRIVATE smcrypto ${ZV_MBEDX509_STATIC} ${ZV_MBEDCRYPTO_STATIC})
    target_link_options(${target} PRIVATE ${_wraps})
  else()
    # Objects of an OBJECT library do not travel through a static library, so
    # the consumer receives them explicitly.
    target_include_directories(${target} PUBLIC $<TARGET_PROPERTY:smcrypto,INTERFACE_INCLUDE_DIRECTORIES>)
    target_link_libraries(${target} INTERFACE $<TARGET_OBJECTS:smcrypto>
                          ${ZV_MBEDX509_STATIC} ${ZV_MBEDCRYPTO_STATIC})
    target_link_options(${target} INTERFACE ${_wraps})
  endif()
endfunction()
