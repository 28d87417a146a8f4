# app_call through the real program's headless twin, signed in through the fake backend.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME localapi_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/localapi/headless_app_call_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(localapi_headless PROPERTIES TIMEOUT 300)
