# The WebAssembly build, with Debian's emscripten:
#   emcmake cmake -S . -B build-web && cmake --build build-web
# Two links of the same objects:
#   savlift.js    the command line for Node, on the real file system
#                 (the tool's target, linked as CMakeLists.txt says):
#                 node build-web/savlift.js OLD NEW
#   savlift.html  one self-contained page that runs the tool on files
#                 chosen in the browser, in an in-memory file system; also
#                 as savlift-<version>.html, the release's name for it,
#                 and with fflate-LICENSE.txt beside it, the licence of
#                 the zip library it inlines, for a package that ships it
#                 (the Windows zip: SAVLIFT_PAGE in package.cmake).
# This file adds the page. The tests run as for the other cross builds:
# the unit tests under Node, the end-to-end ones from a runner built for
# this machine that starts `node savlift.js`.

# The page's module: a factory for fresh instances, each given the module
# the page compiled once; nothing runs until the page calls main.
# Besides the tool, the page calls pagelines.cpp for what a file shows of
# itself (savlift_shape), whether a report is the version check's refusal
# (savlift_refused), and the verdict and plain line under a report
# (savlift_already, savlift_line).
add_executable(savlift_page src/cli/pagelines.cpp)
target_link_libraries(savlift_page PRIVATE savlift_main savlift_layers)
target_compile_options(savlift_page PRIVATE ${SAVLIFT_WARNINGS})
set_target_properties(savlift_page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/web)
target_link_options(savlift_page PRIVATE
  ${SAVLIFT_WEB_LINK_OPTIONS} -sENVIRONMENT=web -sMODULARIZE=1 -sEXPORT_NAME=createSavlift
  -sINVOKE_RUN=0 -sEXPORTED_RUNTIME_METHODS=callMain,FS,ccall)

# The page inlines the zip library that web/package-lock.json pins
# (fflate); the browser tests (web/tests) drive the browsers with the rest
# of what it pins. All of it comes from one npm ci here, whenever a package
# of the lock file is not installed at its version: once for a checkout,
# and again when the lock file changes.
set(savlift_fflate ${PROJECT_SOURCE_DIR}/web/node_modules/fflate)
set(savlift_npm_lock ${PROJECT_SOURCE_DIR}/web/package-lock.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${savlift_npm_lock})

# The first package of the lock file that web/node_modules lacks, or holds
# at another version; empty when all are there. Optional ones are left to
# npm, which skips those for other systems.
function(savlift_npm_missing out)
  file(READ ${savlift_npm_lock} lock)
  string(JSON count LENGTH "${lock}" packages)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON path MEMBER "${lock}" packages ${i})
    if(path STREQUAL "")
      continue() # the project itself
    endif()
    string(JSON optional ERROR_VARIABLE none GET "${lock}" packages ${path} optional)
    if(optional)
      continue()
    endif()
    string(JSON pinned GET "${lock}" packages ${path} version)
    set(manifest ${PROJECT_SOURCE_DIR}/web/${path}/package.json)
    set(installed "")
    if(EXISTS ${manifest})
      file(READ ${manifest} json)
      string(JSON installed ERROR_VARIABLE none GET "${json}" version)
    endif()
    if(NOT installed STREQUAL pinned)
      string(REGEX REPLACE "^.*node_modules/" "" name "${path}")
      set(${out} "${name}@${pinned}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

savlift_npm_missing(savlift_npm_missing)
if(savlift_npm_missing)
  # Without the zip library the page cannot be built; without the rest only
  # the browser tests cannot run.
  if(EXISTS ${savlift_fflate}/umd/index.js)
    set(savlift_npm_failure WARNING)
    set(savlift_npm_need "The browser tests need the npm packages of web/ (${savlift_npm_missing})")
  else()
    set(savlift_npm_failure FATAL_ERROR)
    set(savlift_npm_need "The page needs the npm packages of web/ (fflate)")
  endif()
  find_program(SAVLIFT_NPM NAMES npm)
  if(NOT SAVLIFT_NPM)
    message(${savlift_npm_failure} "${savlift_npm_need}, and there is no npm here to install them: install npm (on Debian: apt-get install npm), then run npm ci in web/")
  else()
    message(STATUS "Installing web/'s npm packages (${savlift_npm_missing} is not): npm ci in web/")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
        ${SAVLIFT_NPM} ci --no-audit --no-fund
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web
      RESULT_VARIABLE savlift_npm_status)
    if(NOT savlift_npm_status EQUAL 0)
      message(${savlift_npm_failure} "${savlift_npm_need}, and npm ci in web/ failed (${savlift_npm_status}): run it there with the npm registry or a cache that holds them at hand")
    endif()
  endif()
endif()

# The page: markup, style, script, module and zip library in one file;
# beside it, the zip library's licence, the same file the page's licences
# section shows.
set(savlift_html ${CMAKE_CURRENT_BINARY_DIR}/savlift.html)
set(savlift_release_html ${CMAKE_CURRENT_BINARY_DIR}/savlift-${PROJECT_VERSION}.html)
set(savlift_fflate_licence ${CMAKE_CURRENT_BINARY_DIR}/fflate-LICENSE.txt)
set(savlift_web_sources
  ${PROJECT_SOURCE_DIR}/web/mkpage.mjs
  ${PROJECT_SOURCE_DIR}/web/pagesources.mjs
  ${PROJECT_SOURCE_DIR}/web/page.html
  ${PROJECT_SOURCE_DIR}/web/page.css
  ${PROJECT_SOURCE_DIR}/web/names.js
  ${PROJECT_SOURCE_DIR}/web/page.js)
add_custom_command(
  OUTPUT ${savlift_html} ${savlift_release_html} ${savlift_fflate_licence}
  COMMAND ${SAVLIFT_NODE} ${PROJECT_SOURCE_DIR}/web/mkpage.mjs
    --source ${PROJECT_SOURCE_DIR}/web
    --glue $<TARGET_FILE:savlift_page>
    --wasm $<TARGET_FILE_DIR:savlift_page>/savlift_page.wasm
    --fflate ${savlift_fflate}
    --licence ${PROJECT_SOURCE_DIR}/LICENSE
    --version ${PROJECT_VERSION}
    --out ${savlift_html}
  COMMAND ${CMAKE_COMMAND} -E copy ${savlift_html} ${savlift_release_html}
  COMMAND ${CMAKE_COMMAND} -E copy ${savlift_fflate}/LICENSE ${savlift_fflate_licence}
  DEPENDS savlift_page ${savlift_web_sources} ${PROJECT_SOURCE_DIR}/LICENSE
    ${savlift_fflate}/umd/index.js ${savlift_fflate}/LICENSE ${savlift_fflate}/package.json
  VERBATIM)
add_custom_target(savlift_html ALL DEPENDS ${savlift_html} ${savlift_release_html} ${savlift_fflate_licence})

# The page's rules on names and paths (web/names.js) and how mkpage.mjs
# joins its script, under Node's own test runner: no browser, and no
# GoogleTest either. The files by name, as every Node from 20 on takes
# them alike.
add_test(NAME page_unit COMMAND ${SAVLIFT_NODE} --test
  ${PROJECT_SOURCE_DIR}/web/tests/unit/names.test.mjs
  ${PROJECT_SOURCE_DIR}/web/tests/unit/mkpage.test.mjs)
