# The settings, receiver and drive windows (their logic is tested in logic/, without a display).
tavrinel_ui_test(NAME ui_settings_windows_test SOURCES SettingsWindows_test.cpp LIBS tavrinel_ui)
target_compile_definitions(ui_settings_windows_test PRIVATE TAVRINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The archive group's Test asks a real Orthanc (tests/support/OrthancServer.h).
find_package(CURL REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
target_link_libraries(ui_settings_windows_test PRIVATE CURL::libcurl PkgConfig::JSONCPP)
