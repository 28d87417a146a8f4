# The app suite reads the generated asset table back against the built web interface.
if(TARGET test_app)
  target_compile_definitions(test_app PRIVATE TELV_WEB_DIST_DIR="${TELV_WEB_DIST_DIR}")
endif()
