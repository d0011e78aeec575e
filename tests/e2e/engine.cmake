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
# The pipeline's new login after a lost session (a core test, built here because it needs the
# cloud test support, which the core tests come before).
if(TARGET cloud_test_support)
  tavrinel_test(NAME core_session_renewal_test LABEL core SOURCES ../core/SessionRenewal_test.cpp
                LIBS tavrinel_pipeline cloud_test_support)
endif()
