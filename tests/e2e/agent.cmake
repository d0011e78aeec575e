# The real TavrinelEx as a child process against the emulator on loopback.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
tavrinel_test(NAME e2e_agent_test LABEL e2e
              SOURCES Agent_e2e_test.cpp Headless_e2e_test.cpp ExactlyOnce_e2e_test.cpp
              LIBS cloudsim_core cloud_test_support tavrinel_config tavrinel_platform ordwell
                   halvane PkgConfig::JSONCPP)
add_dependencies(e2e_agent_test TavrinelEx makestudies)
target_compile_definitions(e2e_agent_test PRIVATE TAVRINEL_BIN_DIR="${PROJECT_BINARY_DIR}/bin")

# The long outages at full length (about four minutes, mostly waiting): started first.
tavrinel_test(NAME e2e_long_faults_test LABEL e2e SOURCES LongFaults_e2e_test.cpp
              LIBS cloudsim_core cloud_test_support tavrinel_config tavrinel_platform halvane
                   ordwell
              PROPERTIES TIMEOUT 900 COST 100000)
add_dependencies(e2e_long_faults_test TavrinelEx makestudies)
target_compile_definitions(e2e_long_faults_test PRIVATE TAVRINEL_BIN_DIR="${PROJECT_BINARY_DIR}/bin")

# The install rules and the Debian package of this build. Each test installs from the one build
# tree, which an install writes into as well (its manifest): one at a time.
tavrinel_test(NAME e2e_package_test LABEL e2e SOURCES Package_e2e_test.cpp
              LIBS cloudsim_core tavrinel_config halvane
              PROPERTIES RESOURCE_LOCK tavrinel_build_tree_install)
add_dependencies(e2e_package_test TavrinelEx halvane ordwell makestudies tavrinel_package_documents)
target_compile_definitions(e2e_package_test PRIVATE
  TAVRINEL_BIN_DIR="${PROJECT_BINARY_DIR}/bin" TAVRINEL_BUILD_DIR="${PROJECT_BINARY_DIR}"
  TAVRINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TAVRINEL_WINDOWS=$<BOOL:${TAVRINEL_UI}>
  TAVRINEL_PROJECT_VERSION="${PROJECT_VERSION}" CMAKE_COMMAND="${CMAKE_COMMAND}"
  CPACK_COMMAND="${CMAKE_CPACK_COMMAND}")

# The headless agent against a real DICOMweb archive (Orthanc, started by the test).
find_package(CURL REQUIRED)
tavrinel_test(NAME e2e_dicomweb_test LABEL e2e SOURCES DicomWeb_e2e_test.cpp
              LIBS cloudsim_core cloud_test_support tavrinel_config tavrinel_platform ordwell
                   halvane DCMTK::dcmdata CURL::libcurl PkgConfig::JSONCPP)
add_dependencies(e2e_dicomweb_test TavrinelEx)
target_compile_definitions(e2e_dicomweb_test PRIVATE TAVRINEL_BIN_DIR="${PROJECT_BINARY_DIR}/bin")

# The window program on a real X server with a window manager and a tray, driven by xdotool.
if(TAVRINEL_UI)
  # A settings save with the receiver off ends every program of the receiver's name on the
  # machine, as the agent owns the one receiver of a workstation: never beside the receiver's
  # own tests.
  tavrinel_test(NAME e2e_desktop_test LABEL e2e SOURCES Desktop_e2e_test.cpp
                LIBS cloudsim_core cloud_test_support tavrinel_config tavrinel_platform ordwell
                     halvane DCMTK::dcmdata
                PROPERTIES RESOURCE_LOCK plenwick_process)
  add_dependencies(e2e_desktop_test TavrinelEx makestudies Plenwick)
  target_compile_definitions(e2e_desktop_test PRIVATE TAVRINEL_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
                                                      TAVRINEL_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                                      TAVRINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
