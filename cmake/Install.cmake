# Install rules. `cmake --install` gives <prefix>/lib/tavrinel, a program folder that runs
# wherever it is copied (the programs find libhalvane and libordwell beside them through a run
# path relative to their own folder), with xmlManage/ and Logs/ inside it, and
# <prefix>/bin/TavrinelEx pointing into it.
#
# The Debian package (cmake/Package.cmake) takes the components "program" and "system": the
# same program folder under /usr/lib/tavrinel, whose writable or site-edited parts point out of
# /usr: xmlManage -> /etc/tavrinel/xmlManage, Logs -> /var/log/tavrinel; the systemd units, the
# manual page and the package's documents.
include(GNUInstallDirs)

# Installing and packaging take what the build made: `cmake --build` first. This keeps the
# package step from building every test program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Not CMAKE_INSTALL_LIBDIR: that may be lib64 or carry a multiarch part; the folder is fixed.
set(TAVRINEL_PROGRAM_FOLDER lib/tavrinel)
set(TAVRINEL_RESOURCES ${PROJECT_SOURCE_DIR}/resources)
set(TAVRINEL_LINKS ${PROJECT_BINARY_DIR}/install-links)

set(TAVRINEL_PROGRAM_TARGETS TavrinelEx halvane ordwell)
foreach(optional Plenwick Brenmoor)
  if(TARGET ${optional})
    list(APPEND TAVRINEL_PROGRAM_TARGETS ${optional})
  endif()
endforeach()
# The build folder gets the same run path: no in-place rewrite at install time, and none of the
# empty padding entries such a rewrite needs (an empty entry would search the current folder).
set_target_properties(${TAVRINEL_PROGRAM_TARGETS} PROPERTIES
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "$ORIGIN")

# A symbolic link made at configure time and installed as a file; `target` as it will read.
function(tavrinel_install_link name target destination component)
  set(made ${TAVRINEL_LINKS}/${component}/${destination}/${name})
  get_filename_component(folder ${made} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${target} ${made} SYMBOLIC)
  if(component STREQUAL "system")
    install(FILES ${made} DESTINATION ${destination} COMPONENT system EXCLUDE_FROM_ALL)
  else()
    install(FILES ${made} DESTINATION ${destination} COMPONENT ${component})
  endif()
endfunction()

# The programs, the libraries and the language resources.
install(TARGETS ${TAVRINEL_PROGRAM_TARGETS}
  RUNTIME DESTINATION ${TAVRINEL_PROGRAM_FOLDER} COMPONENT program
  LIBRARY DESTINATION ${TAVRINEL_PROGRAM_FOLDER} COMPONENT program NAMELINK_SKIP)
install(FILES ${TAVRINEL_RESOURCES}/EnglishRes.lang ${TAVRINEL_RESOURCES}/ChineseRes.lang
  DESTINATION ${TAVRINEL_PROGRAM_FOLDER} COMPONENT program)
# The operator's guide, opened by the main window's Help.
install(FILES ${PROJECT_SOURCE_DIR}/docs/running.md DESTINATION ${TAVRINEL_PROGRAM_FOLDER}
  COMPONENT program)
if(TAVRINEL_UI)
  # The login window's background, looked for beside the program in the window's language.
  install(FILES ${TAVRINEL_RESOURCES}/login_bg_en.png ${TAVRINEL_RESOURCES}/login_bg_cn.png
    DESTINATION ${TAVRINEL_PROGRAM_FOLDER} COMPONENT program)
endif()
# Pictures and icons of the windows, as far as the resources hold any.
foreach(folder pictures icons images)
  if(IS_DIRECTORY ${TAVRINEL_RESOURCES}/${folder})
    install(DIRECTORY ${TAVRINEL_RESOURCES}/${folder} DESTINATION ${TAVRINEL_PROGRAM_FOLDER}
      COMPONENT program)
  endif()
endforeach()
tavrinel_install_link(TavrinelEx ../lib/tavrinel/TavrinelEx bin program)

# The desktop's application menu entries and the programs' icons in the hicolor theme. An entry
# names its program by the folder it is installed to, known only when installing.
if(TAVRINEL_UI)
  set(TAVRINEL_DESKTOP_ENTRIES tavrinel)
  if(TARGET Brenmoor)
    list(APPEND TAVRINEL_DESKTOP_ENTRIES tavrinel-monitor)
  endif()
  foreach(entry ${TAVRINEL_DESKTOP_ENTRIES})
    set(made ${PROJECT_BINARY_DIR}/packaging/desktop/${entry}.desktop)
    install(CODE "
      set(TAVRINEL_DESKTOP_PROGRAM_FOLDER \"\${CMAKE_INSTALL_PREFIX}/${TAVRINEL_PROGRAM_FOLDER}\")
      configure_file(\"${PROJECT_SOURCE_DIR}/packaging/desktop/${entry}.desktop.in\" \"${made}\" @ONLY)"
      COMPONENT program)
    install(FILES ${made} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT program)
  endforeach()
  install(DIRECTORY ${TAVRINEL_RESOURCES}/desktop/hicolor
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons COMPONENT program)
endif()

# A self-contained program folder: the sample addresses and the log folder inside it.
install(FILES ${TAVRINEL_RESOURCES}/xmlManage/DefaultInfo.xml
  DESTINATION ${TAVRINEL_PROGRAM_FOLDER}/xmlManage COMPONENT folders)
install(DIRECTORY DESTINATION ${TAVRINEL_PROGRAM_FOLDER}/Logs COMPONENT folders)

# The Debian package's system parts; never part of a plain `cmake --install`.
set(TAVRINEL_PACKAGE_PROGRAM_FOLDER /usr/lib/tavrinel)
install(FILES ${TAVRINEL_RESOURCES}/xmlManage/DefaultInfo.xml
  DESTINATION /etc/tavrinel/xmlManage COMPONENT system EXCLUDE_FROM_ALL)
tavrinel_install_link(xmlManage /etc/tavrinel/xmlManage ${TAVRINEL_PROGRAM_FOLDER} system)
tavrinel_install_link(Logs /var/log/tavrinel ${TAVRINEL_PROGRAM_FOLDER} system)

set(TAVRINEL_UNITS tavrinel.service)
if(TARGET Plenwick)
  # Named as the receiver's service setting names it, so the agent's service control finds it.
  list(APPEND TAVRINEL_UNITS Srv_SCP_DicomFile.service)
endif()
foreach(unit ${TAVRINEL_UNITS})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${unit}.in ${PROJECT_BINARY_DIR}/packaging/${unit}
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${unit} DESTINATION /lib/systemd/system
    COMPONENT system EXCLUDE_FROM_ALL)
endforeach()

# The manual page and the changelog, compressed as Debian keeps them; -n leaves out the name
# and time, so the same sources give the same bytes.
set(TAVRINEL_PACKED)
foreach(source TavrinelEx.1 changelog)
  set(packed ${PROJECT_BINARY_DIR}/packaging/${source}.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/${source} > ${packed}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${source})
  list(APPEND TAVRINEL_PACKED ${packed})
endforeach()
add_custom_target(tavrinel_package_documents ALL DEPENDS ${TAVRINEL_PACKED})
install(FILES ${PROJECT_BINARY_DIR}/packaging/TavrinelEx.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
    ${PROJECT_SOURCE_DIR}/docs/running.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavrinel COMPONENT system EXCLUDE_FROM_ALL)
