# The installed CMake package, used by a project of its own: installs the
# build into a scratch prefix, configures tests/integration/consumer against
# it with find_package(qrngen) and qrngen_add_stack_maps() (Ninja), builds it
# and checks that
#   - every output equals what a direct run of the tool writes,
#   - the source folder is only read,
#   - a second build has nothing to do,
#   - touching one object file runs only its step again, and a new qrngen
#     runs every step again.
# Called by the CMakePackage test with
#   BUILD         the build folder, installed
#   WORK          a scratch folder, emptied first
#   NINJA         ninja
#   WITH_QRNDUMP  ON when qrndump was built
#   SOURCE        the qrngen source folder
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
set(src "${WORK}/src")
set(bin "${WORK}/build")
set(direct "${WORK}/direct")

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT" "")
  execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN arg_UNPARSED_ARGUMENTS " " command)
    message(FATAL_ERROR "${command}\nended with ${status}:\n${out}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_same expected actual)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${expected}" "${actual}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${actual} differs from ${expected}")
  endif()
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}")

# The consumer's source folder: its project and two object files.
file(COPY "${SOURCE}/tests/integration/consumer/CMakeLists.txt" DESTINATION "${src}")
file(COPY "${SOURCE}/examples/story.obj" "${SOURCE}/fuzz/corpus/version2.obj"
     DESTINATION "${src}/objects")
file(GLOB_RECURSE before LIST_DIRECTORIES true RELATIVE "${src}" "${src}/*")

run("${CMAKE_COMMAND}" -S "${src}" -B "${bin}" -G Ninja "-DCMAKE_MAKE_PROGRAM=${NINJA}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DEXPECT_QRNDUMP=${WITH_QRNDUMP}")
run("${NINJA}" -C "${bin}" OUTPUT out)
# -q puts each problem in the build's output, named as the step gave it.
if(NOT out MATCHES "/objects/story.obj: error: Overflow stack at command addr = 0000001E;  stack = 3  limit = 2\n")
  message(FATAL_ERROR "the first build does not show the example's problems:\n${out}")
endif()

# A direct run of the installed tool, outputs named alike, no settings.
foreach(name story version2)
  file(MAKE_DIRECTORY "${direct}/${name}")
  run("${prefix}/bin/qrngen" --no-settings --pch "${direct}/${name}/${name}.pch"
      --obj "${direct}/${name}/${name}.obj" --log "${direct}/${name}/${name}.err"
      "${src}/objects/${name}.obj")
  foreach(ext obj pch err)
    if(NOT EXISTS "${direct}/${name}/${name}.${ext}")
      message(FATAL_ERROR "the direct run wrote no ${name}.${ext}")
    endif()
    expect_same("${direct}/${name}/${name}.${ext}" "${bin}/maps/${name}.${ext}")
  endforeach()
endforeach()
# The example's two problems, as the README shows them.
file(READ "${bin}/maps/story.err" log)
string(REGEX MATCHALL "Error : \"" lines "${log}")
list(LENGTH lines count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "story.err holds ${count} lines, not the example's 2:\n${log}")
endif()

function(expect_build what expected)
  run("${NINJA}" -C "${bin}" OUTPUT out)
  # Ninja's first line names the folder it changed to.
  string(REGEX REPLACE "^ninja: Entering directory [^\n]*\n" "" out "${out}")
  # Each step's line, "[1/1] qrngen objects/version2.obj", without the
  # brackets, which would keep a CMake list from splitting.
  string(REGEX MATCHALL "qrngen objects/[a-z0-9]+\\.obj\n" steps "${out}")
  if(NOT "${steps}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: expected the steps \"${expected}\", ninja said:\n${out}")
  endif()
  if(expected STREQUAL "" AND NOT out STREQUAL "ninja: no work to do.\n")
    message(FATAL_ERROR "${what}: ninja had work to do:\n${out}")
  endif()
endfunction()

expect_build("the second build" "")
file(TOUCH "${src}/objects/version2.obj")
expect_build("after touching version2.obj" "qrngen objects/version2.obj\n")
expect_build("the build after that" "")
# A new qrngen: every step runs again.
file(TOUCH "${prefix}/bin/qrngen")
run("${NINJA}" -C "${bin}" OUTPUT out)
string(REGEX MATCHALL "qrngen objects/[a-z0-9]+\\.obj\n" steps "${out}")
list(LENGTH steps count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "a new qrngen ran ${count} steps, not 2:\n${out}")
endif()
expect_build("the build after the new qrngen" "")

# The source folder was only read: the same files, the objects unchanged.
file(GLOB_RECURSE after LIST_DIRECTORIES true RELATIVE "${src}" "${src}/*")
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the source folder changed: before ${before}, after ${after}")
endif()
expect_same("${SOURCE}/examples/story.obj" "${src}/objects/story.obj")
expect_same("${SOURCE}/fuzz/corpus/version2.obj" "${src}/objects/version2.obj")
message(STATUS "the package's qrngen_add_stack_maps() builds and rebuilds as it should in ${WORK}")
