# The program's run modes: the headless runner and the stop signals.
if(TARGET cloudsim_core)
  tavrinel_test(NAME core_headless_runner_test LABEL core SOURCES HeadlessRunner_test.cpp
                LIBS tavrinel_app cloudsim_core)
endif()
tavrinel_test(NAME core_command_line_test LABEL core SOURCES CommandLine_test.cpp LIBS tavrinel_app)
tavrinel_test(NAME core_stop_signal_test LABEL core SOURCES StopSignal_test.cpp LIBS tavrinel_platform)
tavrinel_test(NAME core_login_retry_test LABEL core SOURCES LoginRetry_test.cpp LIBS tavrinel_app)
tavrinel_test(NAME core_program_restart_test LABEL core SOURCES ProgramRestart_test.cpp
              LIBS tavrinel_app)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
tavrinel_test(NAME core_status_command_test LABEL core SOURCES StatusCommand_test.cpp
              LIBS tavrinel_app PkgConfig::JSONCPP)
