# The settings, receiver and drive windows: their logic without a display, then the widgets.
tavrinel_test(NAME ui_settings_forms_test LABEL ui SOURCES SettingsForms_test.cpp LIBS tavrinel_ui)
target_compile_definitions(ui_settings_forms_test PRIVATE TAVRINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
tavrinel_ui_test(NAME ui_settings_windows_test SOURCES SettingsWindows_test.cpp LIBS tavrinel_ui)
target_compile_definitions(ui_settings_windows_test PRIVATE TAVRINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
