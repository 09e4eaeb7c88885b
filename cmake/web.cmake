# The WebAssembly build, with Debian's emscripten:
#   emcmake cmake -S . -B build-web && cmake --build build-web
# Two links of the same objects:
#   savlift.js    the command line for Node, on the real file system:
#                 node build-web/savlift.js OLD NEW
#   savlift.html  one self-contained page that runs the tool on files
#                 chosen in the browser, in an in-memory file system; also
#                 as savlift-<version>.html, the release's name for it,
#                 and with fflate-LICENSE.txt beside it, the licence of
#                 the zip library it inlines, for a package that ships it
#                 (the Windows zip: SAVLIFT_PAGE in package.cmake).
# The tests run as for the other cross builds: the unit tests under Node,
# the end-to-end ones from a runner built for this machine that starts
# `node savlift.js`.

find_program(SAVLIFT_NODE NAMES node nodejs REQUIRED)

# em++ runs its JavaScript passes under Node at link time; Debian keeps the
# modules they need (acorn) outside Node's own search path.
if(EXISTS /usr/share/nodejs)
  set(savlift_node_path /usr/share/nodejs)
  if(DEFINED ENV{NODE_PATH})
    string(APPEND savlift_node_path ":$ENV{NODE_PATH}")
  endif()
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${savlift_node_path})
  set_property(TARGET savlift PROPERTY CXX_LINKER_LAUNCHER ${CMAKE_CXX_LINKER_LAUNCHER})
endif()

# emcmake names an emulator with a flag that Node 20 refuses
# (--experimental-wasm-threads); the tool has no threads: plain Node.
set(CMAKE_CROSSCOMPILING_EMULATOR ${SAVLIFT_NODE})
set_property(TARGET savlift PROPERTY CROSSCOMPILING_EMULATOR ${SAVLIFT_NODE})

# The driver's object, compiled once for both links; whatever else the
# tool's target holds goes into both as well.
add_library(savlift_main OBJECT src/cli/main.cpp)
target_link_libraries(savlift_main PRIVATE savlift_layers)
target_compile_options(savlift_main PRIVATE ${SAVLIFT_WARNINGS})
get_target_property(savlift_sources savlift SOURCES)
list(REMOVE_ITEM savlift_sources src/cli/main.cpp)
set_property(TARGET savlift PROPERTY SOURCES ${savlift_sources} $<TARGET_OBJECTS:savlift_main>)

# Both: the C library's buffers are flushed at exit (the success line sits
# in stdout's buffer until then), and no eval: the page forbids it.
set(savlift_web_common -sEXIT_RUNTIME=1 -sDYNAMIC_EXECUTION=0)

# Node: the real files, and the module inside the script, since Node's
# fetch refuses a path. The same for the unit tests, which run there too.
set(savlift_node_options -sENVIRONMENT=node -sNODERAWFS=1 -sSINGLE_FILE=1)
# These replace the native link options (-static).
set_property(TARGET savlift PROPERTY LINK_OPTIONS ${savlift_web_common} ${savlift_node_options}
  --pre-js ${PROJECT_SOURCE_DIR}/web/node.pre.js)
set_property(TARGET savlift PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/web/node.pre.js)

# The page's module: a factory for fresh instances, each given the module
# the page compiled once; nothing runs until the page calls main.
# Besides the tool, the page calls pagelines.cpp for what a file shows of
# itself (savlift_shape), whether a report is the version check's refusal
# (savlift_refused), and the verdict and plain line under a report
# (savlift_already, savlift_line).
add_executable(savlift_page ${savlift_sources} $<TARGET_OBJECTS:savlift_main>
  src/cli/pagelines.cpp)
target_link_libraries(savlift_page PRIVATE savlift_layers)
target_compile_options(savlift_page PRIVATE ${SAVLIFT_WARNINGS})
set_target_properties(savlift_page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/web)
target_link_options(savlift_page PRIVATE
  ${savlift_web_common} -sENVIRONMENT=web -sMODULARIZE=1 -sEXPORT_NAME=createSavlift
  -sINVOKE_RUN=0 -sEXPORTED_RUNTIME_METHODS=callMain,FS,ccall)

# The page inlines the zip library that web/package-lock.json pins
# (fflate): installed with npm ci when web/node_modules is missing, or
# was installed before the page needed it.
set(savlift_fflate ${PROJECT_SOURCE_DIR}/web/node_modules/fflate)
if(NOT EXISTS ${savlift_fflate}/umd/index.js)
  find_program(SAVLIFT_NPM NAMES npm)
  if(NOT SAVLIFT_NPM)
    message(FATAL_ERROR "The page needs the npm packages of web/ (fflate), and there is no npm here to install them: install npm (on Debian: apt-get install npm), then run npm ci in web/")
  endif()
  message(STATUS "Installing the page's npm packages: npm ci in web/")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
      ${SAVLIFT_NPM} ci --no-audit --no-fund
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web
    RESULT_VARIABLE savlift_npm_status)
  if(NOT savlift_npm_status EQUAL 0)
    message(FATAL_ERROR "The page needs the npm packages of web/ (fflate), and npm ci in web/ failed (${savlift_npm_status}): run it there with the npm registry or a cache that holds them at hand")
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

# GoogleTest is built from its sources here, as for every cross build.
set(SAVLIFT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
if((NOT DEFINED BUILD_TESTING OR BUILD_TESTING) AND NOT EXISTS ${SAVLIFT_GTEST_SOURCE}/CMakeLists.txt)
  message(WARNING "No GoogleTest sources in ${SAVLIFT_GTEST_SOURCE}: the tests are left out (on Debian: apt-get install googletest)")
  set(BUILD_TESTING OFF)
endif()

# The unit tests are defined later (tests/): their link options once they are.
function(savlift_web_tests)
  foreach(tests IN ITEMS savlift_unit savlift_output_test)
    if(TARGET ${tests})
      target_link_options(${tests} PRIVATE ${savlift_web_common} ${savlift_node_options})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL savlift_web_tests)

# The page's rules on names and paths (web/names.js) and how mkpage.mjs
# joins its script, under Node's own test runner: no browser, and no
# GoogleTest either.
add_test(NAME page_unit COMMAND ${SAVLIFT_NODE} --test ${PROJECT_SOURCE_DIR}/web/tests/unit/)
