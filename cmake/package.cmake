# A Debian package through CPack: `cpack -G DEB` in a build tree gives
# savlift_<version>_<arch>.deb. Debian wants binaries linked dynamically
# against the C library: configure that tree with -DSAVLIFT_LINK=runtime.
#
# The package takes the manual page compressed, as Debian expects, and a
# changelog (the one of a native package); `cmake --install` takes the plain
# page.
find_program(GZIP gzip REQUIRED)
set(savlift_deb ${CMAKE_CURRENT_BINARY_DIR}/deb)
add_custom_command(
  OUTPUT ${savlift_deb}/savlift.1.gz ${savlift_deb}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${savlift_deb}
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/savlift.1 > ${savlift_deb}/savlift.1.gz
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/cmake/changelog.Debian > ${savlift_deb}/changelog.gz
  DEPENDS man/savlift.1 cmake/changelog.Debian
  VERBATIM)
add_custom_target(savlift_deb_files ALL
  DEPENDS ${savlift_deb}/savlift.1.gz ${savlift_deb}/changelog.gz)
install(FILES ${savlift_deb}/savlift.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${savlift_deb}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME savlift)
set(CPACK_PACKAGE_VENDOR "savlift developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert save files of layout 4.83 to layout 4.873")
set(CPACK_PACKAGE_DESCRIPTION "savlift reads a binary save file of layout version 4.83 once, front to
back, and writes the same save as a file of layout version 4.873. It either
writes a complete converted file or leaves no output file at all, and it
never changes its input.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY savlift)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "savlift developers <maintainers@savlift.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
