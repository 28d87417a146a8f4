# The picture responder is checked behind the shell's own reading of a scheme URL, and picture
# registration through the local API's sync port.
if(TARGET test_sync)
  target_link_libraries(test_sync PRIVATE telv_app)
endif()
