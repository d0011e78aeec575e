# The window program in-process on the offscreen platform, against the emulator.
if(TARGET tavrinel_ui_main AND TARGET tavrinel_ui_test_main)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  find_package(CURL REQUIRED)
  pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  add_executable(e2e_main_window_test MainWindow_e2e_test.cpp)
  target_link_libraries(e2e_main_window_test PRIVATE tavrinel_ui_main cloudsim_core
                        tavrinel_ui_test_main tavrinel_machine_folder_guard Qt6::Test GTest::gtest OpenSSL::Crypto Threads::Threads
                        CURL::libcurl PkgConfig::JSONCPP)
  target_include_directories(e2e_main_window_test PRIVATE ${PROJECT_SOURCE_DIR}
                             ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_main_window_test PRIVATE TAVRINEL_BIN_DIR="${PROJECT_BINARY_DIR}/bin")
  tavrinel_warnings(e2e_main_window_test)
  gtest_discover_tests(e2e_main_window_test
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS e2e TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endif()
