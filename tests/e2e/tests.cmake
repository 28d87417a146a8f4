# Tests of the real program: the headless twin, and the window under Xvfb inside a private
# session bus (so that nothing GTK starts outlives the test).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e_headless COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/headless_test.py $<TARGET_FILE:telv>)
set_tests_properties(e2e_headless PROPERTIES TIMEOUT 300)
add_test(NAME e2e_window
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/window_test.py $<TARGET_FILE:telv> ${CMAKE_SOURCE_DIR}/tests/e2e/pages)
set_tests_properties(e2e_window PROPERTIES TIMEOUT 600 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
