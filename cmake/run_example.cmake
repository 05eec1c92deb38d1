# Runs qrngen on a fresh copy of the bundled example, so that the example in
# the source tree is never modified. Called by the run-example target with
#   QRNGEN     the built binary
#   EXAMPLES   the source folder with story.obj and qrngen.ini
#   WORK       the folder the copy is made in
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The settings file lies beside the binary and shares its base name.
get_filename_component(bin_dir "${QRNGEN}" DIRECTORY)
file(COPY_FILE "${EXAMPLES}/qrngen.ini" "${bin_dir}/qrngen.ini")

if(EXISTS "${EXAMPLES}/story.obj")
  file(COPY_FILE "${EXAMPLES}/story.obj" "${WORK}/story.obj")
endif()

message(STATUS "Running qrngen on ${WORK}/story.obj")
execute_process(COMMAND "${QRNGEN}" story.obj WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qrngen ended with exit status ${status}")
endif()
file(GLOB outputs RELATIVE "${WORK}" "${WORK}/*")
message(STATUS "Files in ${WORK}: ${outputs}")
