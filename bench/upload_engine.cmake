# The engine benchmark talks to the local cloud emulator and writes DICOM files with DCMTK.
if(TARGET upload_engine_bench)
  if(TARGET cloudsim_core AND TARGET tavrinel_intake_engine)
    target_link_libraries(upload_engine_bench PRIVATE tavrinel_intake_engine tavrinel_upload tavrinel_pipeline
                                                      cloudsim_core DCMTK::dcmdata)
    target_include_directories(upload_engine_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  else()
    set_target_properties(upload_engine_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()
