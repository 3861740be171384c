# eh_local_tls(DIR <dir> CA_NAME <common name> COMMENT <text>)
# Makes, at build time, a CA and a server certificate it signs for localhost, 127.0.0.1
# and ::1 (DIR/ca.pem, DIR/ca.key, DIR/server.pem, DIR/server.key), so that no private key
# is ever committed. Local test and demo servers use them.
find_program(OPENSSL_COMMAND openssl REQUIRED)
function(eh_local_tls)
  cmake_parse_arguments(ARG "" "DIR;CA_NAME;COMMENT" "" ${ARGN})
  if(NOT ARG_DIR OR NOT ARG_CA_NAME)
    message(FATAL_ERROR "eh_local_tls needs DIR and CA_NAME")
  endif()
  set(d ${ARG_DIR})
  add_custom_command(
    OUTPUT ${d}/ca.pem ${d}/server.pem ${d}/server.key
    COMMAND ${CMAKE_COMMAND} -E make_directory ${d}
    COMMAND ${OPENSSL_COMMAND} req -x509 -newkey rsa:2048 -nodes -days 3650
            -subj /CN=${ARG_CA_NAME} -addext basicConstraints=critical,CA:TRUE
            -addext keyUsage=critical,keyCertSign,cRLSign
            -keyout ${d}/ca.key -out ${d}/ca.pem
    COMMAND ${OPENSSL_COMMAND} req -newkey rsa:2048 -nodes -subj /CN=localhost
            -addext subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
            -keyout ${d}/server.key -out ${d}/server.csr
    COMMAND ${OPENSSL_COMMAND} x509 -req -in ${d}/server.csr -CA ${d}/ca.pem
            -CAkey ${d}/ca.key -CAcreateserial -days 3650 -copy_extensions copy
            -out ${d}/server.pem
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
endfunction()
