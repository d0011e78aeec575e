# The DICOMweb benchmark drives the scheduler with the STOW-RS target against Orthanc (Debian
# packages orthanc, orthanc-dicomweb), through the tests' scheduling rig.
if(TARGET dicomweb_bench)
  find_package(GTest)
  find_package(CURL)
  pkg_check_modules(JSONCPP IMPORTED_TARGET jsoncpp)
  if(TARGET tavrinel_dicomweb AND TARGET tavrinel_store AND TARGET GTest::gtest AND TARGET CURL::libcurl
     AND TARGET PkgConfig::JSONCPP)
    target_link_libraries(dicomweb_bench PRIVATE tavrinel_dicomweb tavrinel_store DCMTK::dcmdata
                                                 GTest::gtest CURL::libcurl PkgConfig::JSONCPP)
  else()
    set_target_properties(dicomweb_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()
