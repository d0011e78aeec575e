# The main window's benchmark drives the window program offscreen against the emulator.
if(TARGET mainwindow_bench)
  if(TARGET tavrinel_ui_main AND TARGET cloudsim_core)
    target_link_libraries(mainwindow_bench PRIVATE tavrinel_ui_main cloudsim_core DCMTK::dcmdata)
  else()
    set_target_properties(mainwindow_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()
