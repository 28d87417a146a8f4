# The number-text fixture was generated once with node (gen_js_numbers.mjs beside it).
if(TARGET test_syncformat)
  target_compile_definitions(test_syncformat PRIVATE
    TELV_SYNCFORMAT_FIXTURES="${CMAKE_SOURCE_DIR}/tests/syncformat/fixtures")
endif()
