# The login sequence, the login window's controller and the upgrade hand-over.
tavrinel_test(NAME core_login_logic_test LABEL core
              SOURCES login/UpgradeHandOver_test.cpp LIBS tavrinel_login
              tavrinel_platform)
if(TARGET cloudsim_core)
  tavrinel_test(NAME core_login_test LABEL core SOURCES login/LoginController_test.cpp
                LIBS tavrinel_login cloud_test_support)
endif()
