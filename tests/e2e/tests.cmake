# Tests of the real program: the headless twin, and the window under Xvfb inside a private
# session bus (so that nothing GTK starts outlives the test).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e_headless COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/headless_test.py $<TARGET_FILE:telv>)
set_tests_properties(e2e_headless PROPERTIES TIMEOUT 300)
# Its X server keeps the screen in a file, so that the test can read the window's first frame.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/e2e_window_fb)
add_test(NAME e2e_window
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -fbdir ${CMAKE_BINARY_DIR}/e2e_window_fb"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/window_test.py $<TARGET_FILE:telv> ${CMAKE_SOURCE_DIR}/tests/e2e/pages)
set_tests_properties(e2e_window PROPERTIES TIMEOUT 600
  ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none;TELV_XVFB_FBDIR=${CMAKE_BINARY_DIR}/e2e_window_fb")
# A keyring that never answers: the window under Xvfb with no session bus at all, so that the
# X11 autolaunch starts one and a keyring daemon asks where nobody can answer.
add_test(NAME e2e_keyring_autolaunch
  COMMAND xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/keyring_test.py $<TARGET_FILE:telv> ${CMAKE_SOURCE_DIR}/tests/e2e/pages)
# It times the keychain deadline and autolaunches its own bus and keyring daemon: alone, so that a
# machine busy with the other window tests cannot starve it past its limits.
set_tests_properties(e2e_keyring_autolaunch PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# The newcomer's road: scripts/run twice (headless), signing in the first time and opening
# signed in the second, against the real keychain of a private session bus.
add_test(NAME e2e_run_script
  COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_script_test.py ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_run_script PROPERTIES TIMEOUT 900)
# A new user gets an exam: sign in, the exam list and the download of the sample exam.
add_test(NAME content_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/content_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(content_headless PROPERTIES TIMEOUT 600)
# A practice quiz start to finish over the installed sample exam.
add_test(NAME quiz_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/quiz_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(quiz_headless PROPERTIES TIMEOUT 600)
# The analytics screen of a new user, before and after the sample exam is installed.
add_test(NAME e2e_analytics_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/analytics_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_analytics_headless PROPERTIES TIMEOUT 600)
# After a quiz: its history, result, mistakes review and ask-question context.
add_test(NAME e2e_history_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/history_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_history_headless PROPERTIES TIMEOUT 600)
# The home, first-run and setup screens and the active exam of a new user, with two sample exams.
add_test(NAME e2e_home_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/home_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_home_headless PROPERTIES TIMEOUT 600)
# The personal library end to end: decks, cards, review, grade, cram and a finished test.
add_test(NAME e2e_library_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/library_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_library_headless PROPERTIES TIMEOUT 300)
# A signed-in user's handout picture in the real window: sign-in, the sample exam's install and a
# backend-served handout's figure shown through its asset address.
add_test(NAME e2e_window_handout_picture
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/window_handout_picture_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener> ${CMAKE_SOURCE_DIR}/tests/e2e/pages)
set_tests_properties(e2e_window_handout_picture PROPERTIES TIMEOUT 600 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# The main road in the real window, driven over WebDriver (WebKitWebDriver) against the fake
# backend: sign in, first run, the download of the sample exam, setup, Home, Study, a practice
# drill answered, reloaded and finished.
add_test(NAME e2e_main_road_window
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/main_road_window_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_main_road_window PROPERTIES TIMEOUT 900 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# The narration player in the real window on the real sound path: PulseAudio with a null sink of
# the test's own, the window under Xvfb in a private session bus.
add_test(NAME e2e_window_narration_device
  COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_pulse.sh dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/window_narration_device_test.py $<TARGET_FILE:telv>
          ${CMAKE_SOURCE_DIR}/tests/e2e/pages)
set_tests_properties(e2e_window_narration_device PROPERTIES TIMEOUT 300 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# Settings, announcements and credits in the real window over WebDriver against the fake backend
# with its sample announcement, restarted once on the real keychain of a private session bus.
add_test(NAME e2e_settings_window
  COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
          xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/settings_window_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_settings_window PROPERTIES TIMEOUT 900 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# The personal library in the real window over WebDriver against the fake backend: a deck with a
# card (and a picture card once pictures are stored), a review and a cram, a test with a "select N"
# question taken and finished, and the community catalogue.
add_test(NAME e2e_library_window
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/library_window_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_library_window PROPERTIES TIMEOUT 900 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# The fake backend's sync endpoints as scripts/run starts it, across a kill and restart.
add_test(NAME fake_sync_process
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/fake_sync_process_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(fake_sync_process PROPERTIES TIMEOUT 300)
# Quitting mid-download: the window gets SIGTERM while the fake holds the bundle's GET open; it
# ends at once and leaves nothing behind.
add_test(NAME e2e_quit_during_download
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/quit_during_download_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener> ${CMAKE_SOURCE_DIR}/tests/e2e/pages)
set_tests_properties(e2e_quit_during_download PROPERTIES TIMEOUT 600 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# The same through the headless twin for every other kind of transfer: the update package, a
# bundle, a handout document, a narration file, a sync pull and a tutor turn.
add_test(NAME e2e_quit_during_download_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/quit_during_download_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener> ${CMAKE_SOURCE_DIR}/tests/e2e/pages headless)
set_tests_properties(e2e_quit_during_download_headless PROPERTIES TIMEOUT 600)
# Reviews, analytics and the handout reader in the real window over WebDriver against the fake
# backend: a finished drill in the history and its replay, the analytics gauge, and in the long
# handout a painted highlight, a bookmark and the read mark that survive a reload.
add_test(NAME e2e_reader_window
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/reader_window_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_reader_window PROPERTIES TIMEOUT 900 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# Other devices' rows pulled by sync_now into the real program's headless twin, then a twin
# killed at seeded random moments of its pull and started again on the real keychain.
add_test(NAME e2e_sync_pull
  COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/sync_pull_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_sync_pull PROPERTIES TIMEOUT 600)
# Study data reaching a second device through the passes that a change and a sign-in start, with
# two headless twins of the real program and one fake.
add_test(NAME e2e_sync_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/sync_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_sync_headless PROPERTIES TIMEOUT 300)
# First sync of a second device killed at seeded moments of its data pass and picture cycles, and
# started again on the real keychain, until it answers ok with every card and picture in place.
add_test(NAME e2e_first_sync_killed
  COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/first_sync_killed_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_first_sync_killed PROPERTIES TIMEOUT 600)
# This device's changes pushed by sync_now of the real program's headless twin, killed at seeded
# moments and started again on the real keychain, then pulled by a second twin.
add_test(NAME e2e_sync_push
  COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/sync_push_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_sync_push PROPERTIES TIMEOUT 300)
# The demo's narrated handout through the headless twin, played on a PulseAudio of its own, and
# its media keys over MPRIS on a private session bus.
foreach(part load mpris)
  if(part STREQUAL "load")
    set(name narration_headless)
  else()
    set(name narration_mpris)
  endif()
  add_test(NAME ${name}
    COMMAND dbus-run-session -- ${CMAKE_SOURCE_DIR}/tests/platform/with_pulse.sh
            ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/narration_headless_test.py $<TARGET_FILE:telv>
            $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener> ${part})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endforeach()
# The narrated handout in the real window: "Listen", the sound reaching a PulseAudio of its own,
# the live block, the media keys over MPRIS, and coming back to where listening stopped.
add_test(NAME e2e_narration_window
  COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_pulse.sh dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/narration_window_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_narration_window PROPERTIES TIMEOUT 600 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# Self-update through the headless twin: a copy of telv offered a signed "new version" program.
add_test(NAME e2e_update_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/update_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_update_headless PROPERTIES TIMEOUT 300)
# The update offer and the gate's "Update now" in the real window: a copy of telv installs the
# fake's signed "new version" program and runs it in the window's process.
add_test(NAME e2e_update_window
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/update_window_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_update_window PROPERTIES TIMEOUT 600 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# Tutor turns and duel feeds streamed from the fake backend to the headless twin's channels.
add_test(NAME e2e_tutor_stream_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/tutor_stream_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_tutor_stream_headless PROPERTIES TIMEOUT 300)
# Question and handout reports through the headless twin and its outbox against the fake.
add_test(NAME online_reports_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/online_reports_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(online_reports_headless PROPERTIES TIMEOUT 300)
# The community catalogue through the headless twin: the screen, a copy into the library, publish.
add_test(NAME online_community_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/online_community_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(online_community_headless PROPERTIES TIMEOUT 300)
# Reports from a drill (sent, then saved offline and sent by the next pass) and of a passage in the
# handout reader, and a sample deck got from the community catalogue, in the real window.
add_test(NAME e2e_online_window_reports
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/online_window_reports_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_online_window_reports PROPERTIES TIMEOUT 900 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# Guided quizzes and a duel with the fake's bot through the headless twin, with "demo" installed.
add_test(NAME online_headless
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/online_headless_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(online_headless PROPERTIES TIMEOUT 300)
# A guided quiz from the fake's tutor and a ranked duel with its bot in the real window.
add_test(NAME e2e_online_window
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/online_window_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_online_window PROPERTIES TIMEOUT 900 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# The tutor in the real window over WebDriver against the fake backend's tutor: a streamed new
# chat, "Stop", a picture attached, a drawn diagram and the ask screen of a practice question.
add_test(NAME e2e_tutor_window
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/tutor_window_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_tutor_window PROPERTIES TIMEOUT 900 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# Three years of study in the real window: a new user's account gets the home fixture at scale 1,
# and Home, Study, History, a session's record and a drill's results each paint the fixture's
# content after a click, and fresh content when visited again (the times are printed, not checked).
add_test(NAME e2e_home_fixture_window
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/home_fixture_window_test.py $<TARGET_FILE:telv>
          $<TARGET_FILE:telv-fake-backend> $<TARGET_FILE:telv-test-opener>)
set_tests_properties(e2e_home_fixture_window PROPERTIES TIMEOUT 600 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
# The desktop entry of scripts/install-desktop-entry opens telv: links through `gio open` and
# `xdg-open` alike, with a recording script in place of the program.
add_test(NAME desktop_entry_openers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/desktop_entry_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(desktop_entry_openers PROPERTIES TIMEOUT 120)
