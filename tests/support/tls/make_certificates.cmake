# Makes the test CA, a second CA and the server certificates (cmake -P script; see
# ../tls_certificates.cmake). Arguments: -DOPENSSL=<openssl command> -DOUT=<folder> -DCACERT=<path>.
file(MAKE_DIRECTORY ${OUT})

function(run)
  execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${OUT}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${errors}")
  endif()
endfunction()

function(make_ca name subject)
  run(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650
      -subj "${subject}" -keyout ${name}.key -out ${name}.pem
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
endfunction()

function(make_server name ca subject san)
  file(WRITE ${OUT}/${name}.ext
       "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=${san}\n")
  run(req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "${subject}"
      -keyout ${name}.key -out ${name}.csr)
  run(x509 -req -in ${name}.csr -CA ${ca}.pem -CAkey ${ca}.key -CAcreateserial -days 3650
      -extfile ${name}.ext -out ${name}.pem)
  file(REMOVE ${OUT}/${name}.csr ${OUT}/${name}.ext)
endfunction()

make_ca(ca "/CN=Veldrask Test CA")
make_ca(other-ca "/CN=Untrusted Test CA")
make_server(server ca "/CN=localhost" "DNS:localhost,IP:127.0.0.1")
make_server(other-ca-server other-ca "/CN=localhost" "DNS:localhost,IP:127.0.0.1")
make_server(other-name ca "/CN=other.invalid" "DNS:other.invalid")
configure_file(${OUT}/ca.pem ${CACERT} COPYONLY)
