# What a warning does to a build from the presets: a user's release build
# must not fail on a warning that a newer compiler brings, while the
# developers' presets (the tests', and CI's, which inherit it) turn every
# warning into an error. Each preset is configured into a scratch folder with
# a macro defined twice, which every compiler warns about in every file, and
# one object file is built.
# Called by the PresetWarnings test with
#   SOURCE   the qrngen source folder
#   WORK     a scratch folder, emptied first
file(REMOVE_RECURSE "${WORK}")

# Each preset, and whether its build of one file succeeds.
set(presets release default)
set(succeeds ON OFF)
foreach(preset expected IN ZIP_LISTS presets succeeds)
  set(bin "${WORK}/${preset}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" --preset "${preset}" -B "${bin}"
            "-DCMAKE_CXX_FLAGS=-DQRNGEN_PROBE=1 -DQRNGEN_PROBE=2"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the ${preset} preset did not configure:\n${out}")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${bin}" --target CMakeFiles/qrngen_lib.dir/src/base/hex.cc.o
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT out MATCHES "QRNGEN_PROBE\" redefined|QRNGEN_PROBE' macro redefined")
    message(FATAL_ERROR "the ${preset} build gave no warning to test with:\n${out}")
  endif()
  if(expected AND NOT status EQUAL 0)
    message(FATAL_ERROR "a warning failed the ${preset} build:\n${out}")
  elseif(NOT expected AND status EQUAL 0)
    message(FATAL_ERROR "a warning did not fail the ${preset} build:\n${out}")
  endif()
endforeach()
message(STATUS "a warning fails the default preset's build and not the release preset's")
