# The web interface inside the program: web/ is built with Vite (npm ci only when node_modules is
# missing or older than the lockfile, then npm run build), and tools/web_asset_table turns
# web/dist into a generated, brotli-compressed asset table linked into `telv`. A missing or
# failed web build fails the build. TELV_WEB_DIST points at an already built interface instead.
set(TELV_WEB_DIST "" CACHE PATH "An already built web interface to embed instead of building web/")

add_executable(telv_web_asset_table ${CMAKE_SOURCE_DIR}/tools/web_asset_table.cpp)
target_link_libraries(telv_web_asset_table PRIVATE PkgConfig::BROTLI)

set(telv_web_dir ${CMAKE_SOURCE_DIR}/web)
if(TELV_WEB_DIST)
  set(telv_web_dist ${TELV_WEB_DIST})
  file(GLOB_RECURSE telv_web_inputs CONFIGURE_DEPENDS ${TELV_WEB_DIST}/*)
elseif(EXISTS ${telv_web_dir}/package.json)
  find_program(NPM npm REQUIRED)
  set(telv_web_dist ${telv_web_dir}/dist)
  set(telv_web_modules ${telv_web_dir}/node_modules/.package-lock.json)
  add_custom_command(OUTPUT ${telv_web_modules}
    COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    DEPENDS ${telv_web_dir}/package.json ${telv_web_dir}/package-lock.json
    WORKING_DIRECTORY ${telv_web_dir}
    COMMENT "Installing the web interface's packages (npm ci)"
    VERBATIM)
  # Only src/ and public/ are searched in depth: a recursive pattern for the top-level files
  # would also match node_modules/ and the built dist/index.html, which appears during the first
  # build and made the next one reconfigure ("GLOB mismatch!").
  file(GLOB_RECURSE telv_web_sources CONFIGURE_DEPENDS ${telv_web_dir}/src/* ${telv_web_dir}/public/*)
  file(GLOB telv_web_top CONFIGURE_DEPENDS
    ${telv_web_dir}/index.html ${telv_web_dir}/vite.config.?s ${telv_web_dir}/tsconfig*.json)
  list(APPEND telv_web_sources ${telv_web_top})
  set(telv_web_stamp ${CMAKE_BINARY_DIR}/web-dist.stamp)
  add_custom_command(OUTPUT ${telv_web_stamp}
    COMMAND ${NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${telv_web_stamp}
    DEPENDS ${telv_web_modules} ${telv_web_sources}
    WORKING_DIRECTORY ${telv_web_dir}
    COMMENT "Building the web interface (npm run build)"
    VERBATIM)
  set(telv_web_inputs ${telv_web_stamp})
else()
  message(FATAL_ERROR "web/package.json is missing: the web interface cannot be built (or set TELV_WEB_DIST)")
endif()

set(telv_web_table ${CMAKE_BINARY_DIR}/generated/web_asset_table.cpp)
add_custom_command(OUTPUT ${telv_web_table}
  COMMAND telv_web_asset_table ${telv_web_dist} ${telv_web_table}
  DEPENDS telv_web_asset_table ${telv_web_inputs}
  COMMENT "Embedding the web interface"
  VERBATIM)
add_library(telv_web_assets STATIC ${telv_web_table})
target_link_libraries(telv_web_assets PUBLIC telv_app)
set(TELV_WEB_DIST_DIR ${telv_web_dist})
