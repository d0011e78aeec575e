# The engine benchmark talks to the local cloud emulator and writes DICOM files with DCMTK; its
# reference client is libcurl.
if(TARGET upload_engine_bench)
  find_package(CURL)
  if(TARGET cloudsim_core AND TARGET tavrinel_intake_engine AND TARGET CURL::libcurl)
    target_link_libraries(upload_engine_bench PRIVATE tavrinel_intake_engine tavrinel_upload tavrinel_pipeline
                                                      cloudsim_core DCMTK::dcmdata CURL::libcurl)
    target_include_directories(upload_engine_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  else()
    set_target_properties(upload_engine_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()
