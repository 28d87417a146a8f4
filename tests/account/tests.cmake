# Sign-in end to end: the program, the fake backend as a process and the test opener in place
# of the browser; once through the headless twin and once through the real window under Xvfb.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e_sign_in_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/account/e2e_sign_in_test.py
          $<TARGET_FILE:telv> $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_sign_in_headless PROPERTIES TIMEOUT 300)
add_test(NAME e2e_sign_in_window
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/account/e2e_sign_in_test.py
          $<TARGET_FILE:telv> $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>
          --window ${CMAKE_SOURCE_DIR}/tests/account/e2e_pages)
set_tests_properties(e2e_sign_in_window PROPERTIES TIMEOUT 600 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
