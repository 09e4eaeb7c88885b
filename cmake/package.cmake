# Install rules and packages through CPack, from one version: the one of
# project().
#   Linux: `cpack -G DEB` gives savlift_<version>_<arch>.deb. Debian wants
#     binaries linked dynamically against the C library: configure that
#     tree with -DSAVLIFT_LINK=runtime.
#   Windows: `cpack -G ZIP` gives savlift-<version>-win64.zip for players,
#     with no folder of its own at its top, since "Extract all" makes one
#     after the zip's name: the exe, the page, a README of their own, the
#     licence and that of the page's zip library. The page comes
#     from a web tree (web.cmake): -DSAVLIFT_PAGE=build-web/savlift.html.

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
  # The zip names the page to players, so a tree without one makes no zip
  # rather than a zip without it; the tool and its tests build all the same.
  set(SAVLIFT_PAGE "" CACHE FILEPATH
    "The page for the Windows zip: savlift.html as a web tree built it, with its fflate-LICENSE.txt beside it")
  if(NOT SAVLIFT_PAGE)
    message(WARNING "No SAVLIFT_PAGE: this tree makes no zip, since the zip holds the page. "
      "For the zip, build the web tree (build-web, see cmake/web.cmake), then configure "
      "this tree with -DSAVLIFT_PAGE=build-web/savlift.html")
    return()
  endif()
  get_filename_component(savlift_page_dir ${SAVLIFT_PAGE} DIRECTORY)
  set(savlift_fflate_licence ${savlift_page_dir}/fflate-LICENSE.txt)
  if(NOT EXISTS ${SAVLIFT_PAGE} OR NOT EXISTS ${savlift_fflate_licence})
    message(FATAL_ERROR "SAVLIFT_PAGE is ${SAVLIFT_PAGE}: there is no such page, or no "
      "fflate-LICENSE.txt beside it. Give the savlift.html of a built web tree.")
  endif()
  # A page of another release would tell players another version.
  file(READ ${SAVLIFT_PAGE} savlift_page_head LIMIT 4096)
  string(FIND "${savlift_page_head}" "<title>savlift ${PROJECT_VERSION}:" savlift_page_title)
  if(savlift_page_title EQUAL -1)
    message(FATAL_ERROR "SAVLIFT_PAGE is ${SAVLIFT_PAGE}, which is not the page of savlift "
      "${PROJECT_VERSION}: build the web tree of these sources and give its savlift.html")
  endif()

  configure_file(${PROJECT_SOURCE_DIR}/cmake/readme-for-players.txt.in
    ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY)
  install(TARGETS savlift RUNTIME DESTINATION . COMPONENT runtime)
  install(FILES ${SAVLIFT_PAGE} DESTINATION . RENAME savlift.html COMPONENT runtime)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${savlift_fflate_licence}
    DESTINATION . COMPONENT runtime)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT runtime)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

# The manual page carries the version and the date of the release; the date
# is that of SOURCE_DATE_EPOCH where it is set, so that builds repeat.
string(TIMESTAMP savlift_date "%Y-%m-%d" UTC)
set(savlift_page ${CMAKE_CURRENT_BINARY_DIR}/savlift.1)
configure_file(${PROJECT_SOURCE_DIR}/man/savlift.1.in ${savlift_page} @ONLY)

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
