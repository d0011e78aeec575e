# The login, version and administrator gate windows against the emulator.
if(TARGET cloudsim_core)
  tavrinel_ui_test(NAME ui_login_windows_test SOURCES LoginWindows_test.cpp
                   LIBS tavrinel_ui tavrinel_login cloud_test_support tavrinel_platform)
  target_compile_definitions(ui_login_windows_test PRIVATE
                             TAVRINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
