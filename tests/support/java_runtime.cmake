# The minimal Java runtime fixture, made once at configure time from the JDK on the machine:
# a jlink image of java.base alone, packed the way the runtime API packs its archives, with one
# top folder. The outputs (see tests/support/java_fixture.hpp for the C++ side):
#   VELDRASK_TEST_RUNTIME_DIR      the folder that holds everything below
#   VELDRASK_TEST_RUNTIME_NAME     the top folder's name, "jdk-11.0.99+1-jre"
#   VELDRASK_TEST_RUNTIME_IMAGE    the unpacked runtime: <dir>/<name>, with bin/java
#   VELDRASK_TEST_RUNTIME_TARGZ    <dir>/runtime.tar.gz, the Linux archive form
#   VELDRASK_TEST_RUNTIME_ZIP      <dir>/runtime.zip, the same tree as a ZIP archive
# Delete the folder to have it made again.
set(VELDRASK_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/tests/runtime)
set(VELDRASK_TEST_RUNTIME_NAME "jdk-11.0.99+1-jre")
set(VELDRASK_TEST_RUNTIME_IMAGE ${VELDRASK_TEST_RUNTIME_DIR}/${VELDRASK_TEST_RUNTIME_NAME})
set(VELDRASK_TEST_RUNTIME_TARGZ ${VELDRASK_TEST_RUNTIME_DIR}/runtime.tar.gz)
set(VELDRASK_TEST_RUNTIME_ZIP ${VELDRASK_TEST_RUNTIME_DIR}/runtime.zip)

function(veldrask_make_test_runtime)
  set(jlink /usr/lib/jvm/java-17-openjdk-amd64/bin/jlink)
  if(NOT EXISTS ${jlink})
    find_program(javac_program javac REQUIRED)
    file(REAL_PATH ${javac_program} javac_real)
    get_filename_component(jdk_bin ${javac_real} DIRECTORY)
    set(jlink ${jdk_bin}/jlink)
  endif()
  find_program(zip_program zip REQUIRED)

  # Made in a staging folder and renamed at the end, so that an interrupted run leaves nothing
  # that looks finished.
  set(staging ${VELDRASK_TEST_RUNTIME_DIR}.staging)
  file(REMOVE_RECURSE ${staging})
  file(MAKE_DIRECTORY ${staging})
  message(STATUS "Making the minimal Java runtime fixture with ${jlink}")
  execute_process(
    COMMAND ${jlink} --add-modules java.base --strip-debug --no-header-files --no-man-pages
            --output ${staging}/${VELDRASK_TEST_RUNTIME_NAME}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "jlink failed (${result})")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar czf runtime.tar.gz ${VELDRASK_TEST_RUNTIME_NAME}
    WORKING_DIRECTORY ${staging} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "packing the runtime as tar.gz failed (${result})")
  endif()
  execute_process(
    COMMAND ${zip_program} -qry runtime.zip ${VELDRASK_TEST_RUNTIME_NAME}
    WORKING_DIRECTORY ${staging} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "packing the runtime as ZIP failed (${result})")
  endif()
  file(RENAME ${staging} ${VELDRASK_TEST_RUNTIME_DIR})
endfunction()

if(NOT EXISTS ${VELDRASK_TEST_RUNTIME_TARGZ} OR NOT EXISTS ${VELDRASK_TEST_RUNTIME_ZIP}
   OR NOT EXISTS ${VELDRASK_TEST_RUNTIME_IMAGE}/bin/java)
  file(REMOVE_RECURSE ${VELDRASK_TEST_RUNTIME_DIR})
  veldrask_make_test_runtime()
endif()
