# Install rules and packages through CPack, from one version: the one of
# project().
#   Linux: `cpack -G DEB` gives savlift_<version>_<arch>.deb. Debian wants
#     binaries linked dynamically against the C library: configure that
#     tree with -DSAVLIFT_LINK=runtime.
#   Windows: `cpack -G ZIP` gives savlift-<version>-win64.zip with the exe,
#     README, licence and the manual as text, all at the zip's top folder.
#
# The manual page carries the version and the date of the release; the date
# is that of SOURCE_DATE_EPOCH where it is set, so that builds repeat.
string(TIMESTAMP savlift_date "%Y-%m-%d" UTC)
set(savlift_page ${CMAKE_CURRENT_BINARY_DIR}/savlift.1)
configure_file(${PROJECT_SOURCE_DIR}/man/savlift.1.in ${savlift_page} @ONLY)

set(CPACK_PACKAGE_NAME savlift)
set(CPACK_PACKAGE_VENDOR "The savlift authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert save files of layout 4.83 to layout 4.873")
set(CPACK_PACKAGE_DESCRIPTION "savlift reads a binary save file of layout version 4.83 once, front to
back, and writes the same save as a file of layout version 4.873. It either
writes a complete converted file or leaves no output file at all, and it
never changes its input.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY savlift)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  find_program(GROFF groff REQUIRED)
  set(savlift_manual ${CMAKE_CURRENT_BINARY_DIR}/savlift.txt)
  add_custom_command(
    OUTPUT ${savlift_manual}
    COMMAND ${GROFF} -man -Tascii -P-cbou ${savlift_page} > ${savlift_manual}
    DEPENDS ${savlift_page}
    VERBATIM)
  add_custom_target(savlift_manual ALL DEPENDS ${savlift_manual})
  install(TARGETS savlift RUNTIME DESTINATION . COMPONENT runtime)
  install(FILES ${savlift_manual} README.md DESTINATION . COMPONENT runtime)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT runtime)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
install(TARGETS savlift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${savlift_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)

# The Debian package takes the manual page compressed, as Debian expects, a
# changelog (the one of a native package) and the machine-readable
# copyright file; `cmake --install` takes the plain page.
find_program(GZIP gzip REQUIRED)
set(savlift_deb ${CMAKE_CURRENT_BINARY_DIR}/deb)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.Debian.in ${savlift_deb}/changelog @ONLY)
add_custom_command(
  OUTPUT ${savlift_deb}/savlift.1.gz ${savlift_deb}/changelog.gz
  COMMAND ${GZIP} -9nc ${savlift_page} > ${savlift_deb}/savlift.1.gz
  COMMAND ${GZIP} -9nc ${savlift_deb}/changelog > ${savlift_deb}/changelog.gz
  DEPENDS ${savlift_page} ${savlift_deb}/changelog
  VERBATIM)
add_custom_target(savlift_deb_files ALL
  DEPENDS ${savlift_deb}/savlift.1.gz ${savlift_deb}/changelog.gz)
install(FILES ${savlift_deb}/savlift.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${savlift_deb}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright.Debian
  DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "savlift developers <maintainers@savlift.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
