# Installs the build tree into a fresh prefix for the install tests, leaving the build
# tree's record of a real installation (install_manifest.txt) as it was.
set(manifest ${BUILD_DIR}/install_manifest.txt)
file(REMOVE_RECURSE ${PREFIX})
if(EXISTS ${manifest})
  file(RENAME ${manifest} ${manifest}.kept)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET)
file(REMOVE ${manifest})
if(EXISTS ${manifest}.kept)
  file(RENAME ${manifest}.kept ${manifest})
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${PREFIX} failed: ${result}")
endif()
