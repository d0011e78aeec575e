# storescu -> Plenwick (started by the agent) -> the headless agent -> the cloud emulator.
tavrinel_test(NAME e2e_receiver_test LABEL e2e SOURCES Receiver_e2e_test.cpp
              LIBS cloudsim_core tavrinel_config tavrinel_platform ordwell halvane DCMTK::dcmdata
              PROPERTIES RESOURCE_LOCK plenwick_process)
add_dependencies(e2e_receiver_test TavrinelEx Plenwick)
target_compile_definitions(e2e_receiver_test PRIVATE TAVRINEL_BIN_DIR="${PROJECT_BINARY_DIR}/bin")
