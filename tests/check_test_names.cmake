# Fails when CTest lists a test under anything but a plain name: a row that its suite does not
# name is listed under a number, or under a dump of its bytes whose pointers change with every
# run, and then two CI logs cannot be laid side by side.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR} -N
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest -N failed: ${result}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(unnamed "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *Test +#[0-9]+: (.*)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^[A-Za-z0-9_./]+$" OR name MATCHES "/[0-9]+$")
      string(APPEND unnamed "\n  ${name}")
    endif()
  endif()
endforeach()
if(unnamed)
  message(FATAL_ERROR "tests without a name of their own:${unnamed}")
endif()
