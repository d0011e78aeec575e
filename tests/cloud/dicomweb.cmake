# The real DICOMweb archive the STOW-RS target is tested against: Orthanc with its DICOMweb
# plugin (Debian packages orthanc, orthanc-dicomweb), started by the test in the foreground.
find_package(CURL REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
tavrinel_test(NAME cloud_orthanc_server_test LABEL cloud SOURCES dicomweb/OrthancServer_test.cpp
              LIBS DCMTK::dcmdata CURL::libcurl PkgConfig::JSONCPP OpenSSL::Crypto)
tavrinel_test(NAME cloud_dicomweb_parts_test LABEL cloud SOURCES dicomweb/DicomWebParts_test.cpp
              LIBS tavrinel_dicomweb)
tavrinel_test(NAME cloud_dicomweb_upload_test LABEL cloud SOURCES dicomweb/DicomWebUpload_test.cpp
              LIBS tavrinel_dicomweb tavrinel_store DCMTK::dcmdata CURL::libcurl
                   PkgConfig::JSONCPP OpenSSL::Crypto )
if(TARGET cloud_test_support)
  tavrinel_test(NAME cloud_dicomweb_faults_test LABEL cloud SOURCES dicomweb/DicomWebFaults_test.cpp
                LIBS tavrinel_dicomweb tavrinel_store cloud_test_support DCMTK::dcmdata
                     OpenSSL::Crypto)
endif()
