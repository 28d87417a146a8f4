# The real Secret Service path, each run against its own throw-away keyring on a private
# session bus. The locked-keyring cases get a keyring of their own: they leave it locked.
if(TARGET test_platform)
  add_test(NAME libsecret_keychain_real
    COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh $<TARGET_FILE:test_platform>
            --gtest_filter=LibsecretKeychain.*)
  add_test(NAME libsecret_keychain_locked
    COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh $<TARGET_FILE:test_platform>
            --gtest_filter=LibsecretKeychainLocked.*)
  set_tests_properties(libsecret_keychain_real libsecret_keychain_locked PROPERTIES TIMEOUT 120)
endif()
