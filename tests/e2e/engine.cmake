# The intake and upload engine end to end against the local cloud emulator.
find_package(OpenSSL REQUIRED)
if(TARGET cloud_test_support)
  tavrinel_test(NAME e2e_engine_test LABEL e2e SOURCES Engine_e2e_test.cpp
                LIBS tavrinel_intake_engine tavrinel_upload cloud_test_support OpenSSL::Crypto)
endif()
if(TARGET cloud_test_support)
  tavrinel_test(NAME e2e_pipeline_test LABEL e2e SOURCES Pipeline_e2e_test.cpp
                LIBS tavrinel_pipeline cloud_test_support OpenSSL::Crypto)
endif()
