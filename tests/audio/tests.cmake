# The ring's tests alone, for the ThreadSanitizer build: they need nothing but the ring itself.
if(TELV_SANITIZE_THREAD)
  add_executable(test_audio_ring ${CMAKE_SOURCE_DIR}/tests/audio/sample_ring_test.cpp
                                 ${CMAKE_SOURCE_DIR}/src/audio/sample_ring.cpp)
  target_include_directories(test_audio_ring PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(test_audio_ring PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
endif()
