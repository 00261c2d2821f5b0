# Fetches an npm package's files once into a cache folder: cmake -DPACKAGE=name@version
# -DDEST=folder -P fetch_npm_package.cmake. The package lands in DEST/package; a failed fetch
# leaves no folder there, and the tests that need it skip saying so.
if(EXISTS "${DEST}/package/package.json")
  return()
endif()
file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
find_program(NPM npm)
if(NOT NPM)
  message(WARNING "npm is not installed: ${PACKAGE} is not fetched")
  return()
endif()
execute_process(COMMAND ${NPM} pack ${PACKAGE} --silent WORKING_DIRECTORY "${DEST}"
                RESULT_VARIABLE packed OUTPUT_VARIABLE tarball OUTPUT_STRIP_TRAILING_WHITESPACE
                TIMEOUT 120)
if(NOT packed EQUAL 0 OR NOT EXISTS "${DEST}/${tarball}")
  message(WARNING "npm could not fetch ${PACKAGE}")
  file(REMOVE_RECURSE "${DEST}")
  return()
endif()
file(ARCHIVE_EXTRACT INPUT "${DEST}/${tarball}" DESTINATION "${DEST}")
file(REMOVE "${DEST}/${tarball}")
