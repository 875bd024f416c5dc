# Test certificates for the HTTPS tests, made with the openssl command when the build is
# configured (so they exist before any test binary runs, in every build folder):
#
#   ${CMAKE_BINARY_DIR}/tests/tls/
#     ca.pem, ca.key                     the test CA that the tests trust
#     server.pem, server.key             signed by the test CA; SAN DNS:localhost, IP:127.0.0.1
#     other-ca.pem, other-ca.key         a second CA that no test trusts
#     other-ca-server.pem, .key          signed by the second CA, for localhost and 127.0.0.1
#     other-name.pem, other-name.key     signed by the test CA, but only for DNS:other.invalid
#   ${CMAKE_BINARY_DIR}/tests/cacert.pem a copy of ca.pem beside the unit_tests binary, so the
#                                        default TLS context of the tests trusts the test CA
#
# The target veldrask_test_certificates regenerates them when they are missing.
find_program(OPENSSL_COMMAND openssl REQUIRED)

set(VELDRASK_TLS_DIR ${CMAKE_BINARY_DIR}/tests/tls)
set(VELDRASK_TLS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tls/make_certificates.cmake)

function(veldrask_make_test_certificates)
  if(EXISTS ${VELDRASK_TLS_DIR}/other-name.pem AND EXISTS ${CMAKE_BINARY_DIR}/tests/cacert.pem)
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OPENSSL_COMMAND} -DOUT=${VELDRASK_TLS_DIR}
            -DCACERT=${CMAKE_BINARY_DIR}/tests/cacert.pem -P ${VELDRASK_TLS_SCRIPT}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not make the test certificates")
  endif()
endfunction()
veldrask_make_test_certificates()

add_custom_command(
  OUTPUT ${VELDRASK_TLS_DIR}/other-name.pem ${CMAKE_BINARY_DIR}/tests/cacert.pem
  COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OPENSSL_COMMAND} -DOUT=${VELDRASK_TLS_DIR}
          -DCACERT=${CMAKE_BINARY_DIR}/tests/cacert.pem -P ${VELDRASK_TLS_SCRIPT}
  DEPENDS ${VELDRASK_TLS_SCRIPT}
  COMMENT "Making the test certificates")
add_custom_target(veldrask_test_certificates ALL
  DEPENDS ${VELDRASK_TLS_DIR}/other-name.pem ${CMAKE_BINARY_DIR}/tests/cacert.pem)
