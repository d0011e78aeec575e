# The real TavrinelEx as a child process against the emulator on loopback.
tavrinel_test(NAME e2e_agent_test LABEL e2e
              SOURCES Agent_e2e_test.cpp Headless_e2e_test.cpp ExactlyOnce_e2e_test.cpp
              LIBS cloudsim_core tavrinel_config tavrinel_platform ordwell halvane)
add_dependencies(e2e_agent_test TavrinelEx makestudies)
target_compile_definitions(e2e_agent_test PRIVATE TAVRINEL_BIN_DIR="${PROJECT_BINARY_DIR}/bin")
