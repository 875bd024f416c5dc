# The stand-in game client: TestClient.java compiled into a jar named like the real client's, at
# configure time, and again only when the source is newer than the jar.
find_package(Java 11 COMPONENTS Development)
set(VELDRASK_TEST_CLIENT_JAR ${CMAKE_BINARY_DIR}/tests/client/pellan-client-1.0.jar)
set(test_client_source ${CMAKE_CURRENT_LIST_DIR}/TestClient.java)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${test_client_source})

if(NOT Java_JAVAC_EXECUTABLE OR NOT Java_JAR_EXECUTABLE)
  message(WARNING "no JDK found: the client launch tests that run a real JVM will fail")
elseif(NOT EXISTS ${VELDRASK_TEST_CLIENT_JAR} OR ${test_client_source} IS_NEWER_THAN ${VELDRASK_TEST_CLIENT_JAR})
  set(classes ${CMAKE_BINARY_DIR}/tests/client/classes)
  file(REMOVE_RECURSE ${classes})
  file(MAKE_DIRECTORY ${classes})
  execute_process(
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 11 -d ${classes} ${test_client_source}
    RESULT_VARIABLE javac_result ERROR_VARIABLE javac_output)
  if(NOT javac_result EQUAL 0)
    message(FATAL_ERROR "compiling the test client failed:\n${javac_output}")
  endif()
  execute_process(
    COMMAND ${Java_JAR_EXECUTABLE} --create --file ${VELDRASK_TEST_CLIENT_JAR}.part --main-class TestClient -C ${classes} .
    RESULT_VARIABLE jar_result ERROR_VARIABLE jar_output)
  if(NOT jar_result EQUAL 0)
    message(FATAL_ERROR "packing the test client failed:\n${jar_output}")
  endif()
  file(RENAME ${VELDRASK_TEST_CLIENT_JAR}.part ${VELDRASK_TEST_CLIENT_JAR})
endif()

# The JDK that compiled the client also runs it in the launch tests: its home, for a "java" link.
if(Java_JAVAC_EXECUTABLE)
  file(REAL_PATH ${Java_JAVAC_EXECUTABLE} javac_path)
  get_filename_component(java_bin ${javac_path} DIRECTORY)
  get_filename_component(java_home ${java_bin} DIRECTORY)
  file(WRITE ${CMAKE_BINARY_DIR}/tests/client/java-home.txt ${java_home})
endif()
