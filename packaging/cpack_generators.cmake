# Read by cpack once per generator: the Debian package holds the native side,
# the zip the Windows plug-ins and their README.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_CORVALINE_BINARY_DIR};corvaline;native;/")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PRE_BUILD_SCRIPTS "${CPACK_CORVALINE_SOURCE_DIR}/packaging/deb_staging.cmake")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_CORVALINE_BINARY_DIR};corvaline;windows_zip;/")
  set(CPACK_PACKAGE_FILE_NAME "corvaline-windows-${CPACK_PACKAGE_VERSION}")
endif()
