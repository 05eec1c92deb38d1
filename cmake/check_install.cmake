# Installs the build into a scratch prefix as a user would and checks the
# result. Called by the Install test with
#   BUILD    the build folder
#   PREFIX   the scratch prefix, emptied first
#   GROFF    groff, which renders the manual page
#   WITH_QRNDUMP  ON when qrndump was built
#   VERSION  the project's version, which --version must print
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ended with ${status}")
endif()

set(tools qrngen)
set(files share/doc/qrngen/qrngen.ini lib/cmake/qrngen/qrngenConfig.cmake
          lib/cmake/qrngen/qrngenConfigVersion.cmake lib/cmake/qrngen/qrngenTargets.cmake
          lib/cmake/qrngen/qrngenStackMaps.cmake)
if(WITH_QRNDUMP)
  list(APPEND tools qrndump)
  list(APPEND files share/doc/qrngen/qrndump.md)
endif()
foreach(tool ${tools})
  list(APPEND files bin/${tool} share/man/man1/${tool}.1.gz
                    share/bash-completion/completions/${tool})
endforeach()
foreach(file ${files})
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

foreach(tool ${tools})
  execute_process(COMMAND "${PREFIX}/bin/${tool}" --version
                  OUTPUT_VARIABLE version RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version STREQUAL "${tool} ${VERSION}\n")
    message(FATAL_ERROR "${tool} --version gave status ${status} and \"${version}\"")
  endif()

  # -ww: every warning groff knows; -z: no output, only the check.
  execute_process(COMMAND gzip -dc "${PREFIX}/share/man/man1/${tool}.1.gz"
                  COMMAND "${GROFF}" -man -ww -z
                  RESULT_VARIABLE status ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "the manual page of ${tool} does not render cleanly:\n${warnings}")
  endif()
endforeach()
message(STATUS "installed and checked under ${PREFIX}")
