# The Debian package: `cpack -G DEB` in a build folder (or the `package` target). It holds the
# components "program" and "system" of cmake/Install.cmake as one package,
# tavrinel_<version>_<arch>.deb.
string(REPLACE ";" " " TAVRINEL_UNITS_TEXT "${TAVRINEL_UNITS}")
set(TAVRINEL_SCRIPTS)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in
    ${PROJECT_BINARY_DIR}/packaging/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
      WORLD_EXECUTE)
  list(APPEND TAVRINEL_SCRIPTS ${PROJECT_BINARY_DIR}/packaging/${script})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrinel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tavrinel developers <tavrinel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DICOM acquisition agent uploading images to a cloud file server")
set(CPACK_PACKAGE_DESCRIPTION
  "Tavrinel gathers DICOM files from watched folders and from the buffer
database of a companion DICOM receiver, records every study, series and file
in a local SQLite database and uploads the files block by block to a cloud
file server over HTTP(S) for a logged-in user. The package holds the agent
TavrinelEx (run headless as a systemd service) with its libraries and
language resources.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program system)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libhalvane and libordwell are private to the program folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, ca-certificates")
if(TAVRINEL_UI)
  # What the windows load at run time, which no linked library names: the SVG icon plugins,
  # the desktop's icon theme for the standard icons, and a font with Chinese glyphs (Chinese
  # is the default language).
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    ", libqt6svg6, adwaita-icon-theme, fonts-noto-cjk | fonts-wqy-microhei")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TAVRINEL_SCRIPTS}
  ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
