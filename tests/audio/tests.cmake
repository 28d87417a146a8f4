# The ring's tests alone, for the ThreadSanitizer build: they need nothing but the ring itself.
if(TELV_SANITIZE_THREAD)
  add_executable(test_audio_ring ${CMAKE_SOURCE_DIR}/tests/audio/sample_ring_test.cpp
                                 ${CMAKE_SOURCE_DIR}/src/audio/sample_ring.cpp)
  target_include_directories(test_audio_ring PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(test_audio_ring PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  # The player's tests, with the render thread of the fake device, the player thread and the test
  # thread meeting in the ring, the counters and the command channel: built from the narration
  # sources alone, since the player needs nothing of the areas below it but a few headers.
  file(GLOB tsan_audio_srcs ${CMAKE_SOURCE_DIR}/src/audio/*.cpp)
  # The narration's files, download, storage jobs, state and study time sit on the account,
  # content, store and study areas and take no part in playback.
  list(FILTER tsan_audio_srcs EXCLUDE REGEX "/(narration_[^/]*|listening_time)\\.cpp$")
  # Compiled once for the suite and the exit probe, which both play through it.
  add_library(telv_player_tsan STATIC ${tsan_audio_srcs} ${CMAKE_SOURCE_DIR}/src/common/bytes.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/fake_audio_output.cpp ${CMAKE_SOURCE_DIR}/tests/support/ogg_opus_writer.cpp)
  target_include_directories(telv_player_tsan PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(telv_player_tsan PUBLIC Threads::Threads PkgConfig::OPUS PkgConfig::SOXR OpenSSL::Crypto fmt::fmt)
  add_executable(telv_player_exit_probe_tsan ${CMAKE_SOURCE_DIR}/tests/audio/programs/player_exit_probe.cpp)
  add_executable(test_audio_player ${CMAKE_SOURCE_DIR}/tests/audio/player_test.cpp
                                   ${CMAKE_SOURCE_DIR}/tests/audio/output_stream_test.cpp)
  target_compile_definitions(test_audio_player PRIVATE
    TELV_PLAYER_EXIT_PROBE="$<TARGET_FILE:telv_player_exit_probe_tsan>")
  add_dependencies(test_audio_player telv_player_exit_probe_tsan)
  foreach(t test_audio_player telv_player_exit_probe_tsan)
    target_link_libraries(${t} PRIVATE telv_player_tsan GTest::gtest GTest::gtest_main)
  endforeach()
  telv_unity(telv_player_tsan)
  telv_unity(test_audio_player)
endif()
# A program that returns from main while its player plays: test_audio runs it and checks that it
# ends normally.
if(TARGET test_audio)
  add_executable(telv_player_exit_probe ${CMAKE_SOURCE_DIR}/tests/audio/programs/player_exit_probe.cpp)
  target_link_libraries(telv_player_exit_probe PRIVATE telv_audio telv_test_support)
  add_dependencies(test_audio telv_player_exit_probe)
  target_compile_definitions(test_audio PRIVATE TELV_PLAYER_EXIT_PROBE="$<TARGET_FILE:telv_player_exit_probe>")
  # The real output: cubeb into a PulseAudio null sink of the test's own.
  add_test(NAME audio_real_device
    COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_pulse.sh $<TARGET_FILE:test_audio> --gtest_filter=RealDevice.*)
  set_tests_properties(audio_real_device PROPERTIES TIMEOUT 120)
endif()
