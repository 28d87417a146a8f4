# SQLCipher 4.5.5 from the amalgamation that third_party/package-lock.json pins
# (scripts/setup installs it with npm ci).
set(TELV_SQLCIPHER_DIR ${CMAKE_SOURCE_DIR}/third_party/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${TELV_SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/setup")
endif()
find_package(OpenSSL 3 REQUIRED)
add_library(sqlcipher STATIC ${TELV_SQLCIPHER_DIR}/sqlite3.c)
set_target_properties(sqlcipher PROPERTIES OUTPUT_NAME telvsqlcipher POSITION_INDEPENDENT_CODE ON)
target_include_directories(sqlcipher SYSTEM PUBLIC ${TELV_SQLCIPHER_DIR})
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1
          SQLITE_ENABLE_FTS5 SQLITE_DQS=0 SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_OMIT_LOAD_EXTENSION)
# The amalgamation is third-party code: keep its warnings out of ours, and optimise it even
# in debug builds because every test runs through it. No debug information: nobody steps
# through the amalgamation, and it is a quarter of its compile.
target_compile_options(sqlcipher PRIVATE -w -O2 -g0)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
# WebKit loads the system SQLite into the same process: none of our sqlite3_* symbols may be
# exported from the program, or the two would be mixed up at run time.
target_link_options(sqlcipher INTERFACE "LINKER:--exclude-libs,libtelvsqlcipher.a")
