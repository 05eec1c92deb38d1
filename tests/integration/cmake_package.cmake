# The installed CMake package, used by projects of their own under both
# generators that users meet, Ninja and Unix Makefiles: installs the build
# into a scratch prefix, configures tests/integration/consumer against it
# (find_package(qrngen), qrngen_add_stack_maps() on two object files, two
# steps that read every output) and checks, under each generator, that
#   - every output equals what a direct run of the tool writes, named after
#     the object file's name without its last extension (story.v2.*), and
#     both readers got all of them through OUTPUTS;
#   - under -j2 each step runs once, although two targets read its outputs;
#   - a second build has nothing to do; touching one object file runs its
#     step once, and the build after that nothing; a new qrngen runs every
#     step again;
#   - the source folder is only read;
#   - with FAIL_ON_ERROR a file with problems fails the build, every time,
#     with no stack map in place;
# and that names that would collide are refused when a project is configured.
# Called by the CMakePackage test with
#   BUILD         the build folder, installed
#   WORK          a scratch folder, emptied first
#   NINJA         ninja
#   MAKE          make
#   WITH_QRNDUMP  ON when qrndump was built
#   SOURCE        the qrngen source folder
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
set(src "${WORK}/src")
set(direct "${WORK}/direct")

# Runs a command; fails the test unless it ends with 0 (or, with FAILS, with
# anything else). OUTPUT names the variable for its output.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "FAILS" "OUTPUT" "")
  execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  list(JOIN arg_UNPARSED_ARGUMENTS " " command)
  if(arg_FAILS AND status EQUAL 0)
    message(FATAL_ERROR "${command}\nsucceeded:\n${out}")
  elseif(NOT arg_FAILS AND NOT status EQUAL 0)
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
file(MAKE_DIRECTORY "${src}/objects")
file(COPY_FILE "${SOURCE}/examples/story.obj" "${src}/objects/story.obj")
file(COPY_FILE "${SOURCE}/fuzz/corpus/version2.obj" "${src}/objects/story.v2.obj")
file(GLOB_RECURSE before LIST_DIRECTORIES true RELATIVE "${src}" "${src}/*")
set(names story story.v2)

# A direct run of the installed tool, outputs named alike, no settings.
foreach(name IN LISTS names)
  file(MAKE_DIRECTORY "${direct}/${name}")
  run("${prefix}/bin/qrngen" --no-settings --pch "${direct}/${name}/${name}.pch"
      --obj "${direct}/${name}/${name}.obj" --log "${direct}/${name}/${name}.err"
      "${src}/objects/${name}.obj")
endforeach()
# The example's two problems, as the README shows them.
file(READ "${direct}/story/story.err" log)
string(REGEX MATCHALL "Error : \"" lines "${log}")
list(LENGTH lines count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "story.err holds ${count} lines, not the example's 2:\n${log}")
endif()

# Builds with two jobs and checks which steps ran: expected lists the
# steps' and the readers' names ("qrngen objects/story.obj", "pack_a"), in
# any order. Both generators print them as "[...] NAME".
function(expect_build bin what expected)
  run("${CMAKE_COMMAND}" --build "${bin}" -j 2 OUTPUT out)
  string(REGEX MATCHALL "\\] (qrngen objects/[a-z0-9.]+\\.obj|pack_[ab])\n" steps "${out}")
  string(REGEX REPLACE "\\] ([^\n]*)\n" "\\1" steps "${steps}")
  list(SORT steps)
  list(SORT expected)
  if(NOT "${steps}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: expected the steps \"${expected}\", the build said:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(all_steps "qrngen objects/story.obj;qrngen objects/story.v2.obj")
set(generators "Ninja" "Unix Makefiles")
set(programs "${NINJA}" "${MAKE}")
foreach(generator program IN ZIP_LISTS generators programs)
  string(REGEX REPLACE " .*" "" tag "${generator}")
  set(bin "${WORK}/build-${tag}")
  run("${CMAKE_COMMAND}" -S "${src}" -B "${bin}" -G "${generator}"
      "-DCMAKE_MAKE_PROGRAM=${program}" "-DCMAKE_PREFIX_PATH=${prefix}"
      "-DEXPECT_QRNDUMP=${WITH_QRNDUMP}")

  expect_build("${bin}" "${generator}, the first build" "${all_steps};pack_a;pack_b")
  # -q puts each problem in the build's output, named as the step gave it,
  # as a warning: the step succeeds.
  if(NOT out MATCHES "/objects/story.obj:0000001E: warning: Overflow stack at command addr = 0000001E;  stack = 3  limit = 2 \\[stack-overflow\\]\n")
    message(FATAL_ERROR "${generator}: the first build does not show the example's problems:\n${out}")
  endif()
  foreach(name IN LISTS names)
    foreach(ext obj pch err)
      expect_same("${direct}/${name}/${name}.${ext}" "${bin}/maps/${name}.${ext}")
    endforeach()
  endforeach()
  # Each reader got every output, and nothing else, through OUTPUTS.
  foreach(pack pack_a pack_b)
    file(GLOB got RELATIVE "${bin}/${pack}" "${bin}/${pack}/*")
    set(expected done story.err story.obj story.pch story.v2.err story.v2.obj story.v2.pch)
    if(NOT got STREQUAL expected)
      message(FATAL_ERROR "${generator}: ${pack} read ${got}, not ${expected}")
    endif()
    expect_same("${direct}/story/story.obj" "${bin}/${pack}/story.obj")
  endforeach()

  expect_build("${bin}" "${generator}, the second build" "")
  file(TOUCH "${src}/objects/story.v2.obj")
  expect_build("${bin}" "${generator}, after touching story.v2.obj"
               "qrngen objects/story.v2.obj;pack_a;pack_b")
  expect_build("${bin}" "${generator}, the build after that" "")
  # A new qrngen: every step runs again.
  file(TOUCH "${prefix}/bin/qrngen")
  expect_build("${bin}" "${generator}, after a new qrngen" "${all_steps};pack_a;pack_b")
  expect_build("${bin}" "${generator}, the build after the new qrngen" "")
endforeach()

# The source folder was only read: the same files, the objects unchanged.
file(GLOB_RECURSE after LIST_DIRECTORIES true RELATIVE "${src}" "${src}/*")
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the source folder changed: before ${before}, after ${after}")
endif()
expect_same("${SOURCE}/examples/story.obj" "${src}/objects/story.obj")
expect_same("${SOURCE}/fuzz/corpus/version2.obj" "${src}/objects/story.v2.obj")

# Writes a project that calls qrngen_add_stack_maps(${args}) into ${dir}.
function(write_project dir args)
  file(WRITE "${dir}/CMakeLists.txt"
       "cmake_minimum_required(VERSION 3.25)\n"
       "project(p LANGUAGES NONE)\n"
       "find_package(qrngen CONFIG REQUIRED)\n"
       "qrngen_add_stack_maps(${args})\n")
endfunction()

# FAIL_ON_ERROR: a file with problems fails the build and keeps no stack map,
# so the next build runs the step again and fails again.
write_project("${WORK}/strict" "strict OBJECTS \"${src}/objects/story.obj\" FAIL_ON_ERROR")
foreach(generator program IN ZIP_LISTS generators programs)
  string(REGEX REPLACE " .*" "" tag "${generator}")
  set(bin "${WORK}/strict/build-${tag}")
  run("${CMAKE_COMMAND}" -S "${WORK}/strict" -B "${bin}" -G "${generator}"
      "-DCMAKE_MAKE_PROGRAM=${program}" "-DCMAKE_PREFIX_PATH=${prefix}")
  foreach(build first second)
    run("${CMAKE_COMMAND}" --build "${bin}" FAILS OUTPUT out)
    # An error now: it fails the step.
    if(NOT out MATCHES "/objects/story.obj:0000001E: error: Overflow stack at command addr = 0000001E")
      message(FATAL_ERROR "${generator}, the ${build} build with FAIL_ON_ERROR did not run the step:\n${out}")
    endif()
    if(EXISTS "${bin}/story.pch")
      message(FATAL_ERROR "${generator}: the build with FAIL_ON_ERROR put a stack map in place")
    endif()
  endforeach()
endforeach()

# Outputs that would collide are refused when the project is configured.
set(cases "two" "self")
set(two_args "m OBJECTS a/story.obj b/story.obj OUTPUT_DIR maps")
set(two_says "qrngen_add_stack_maps: two object files named story: their outputs would be the same files in ${WORK}/two/build/maps")
set(self_args "m OBJECTS \"${WORK}/self/build/story.obj\"")
set(self_says "qrngen_add_stack_maps: ${WORK}/self/build/story.obj would be written over by its own outputs; give another OUTPUT_DIR")
foreach(case IN LISTS cases)
  write_project("${WORK}/${case}" "${${case}_args}")
  run("${CMAKE_COMMAND}" -S "${WORK}/${case}" -B "${WORK}/${case}/build" -G Ninja
      "-DCMAKE_MAKE_PROGRAM=${NINJA}" "-DCMAKE_PREFIX_PATH=${prefix}" FAILS OUTPUT out)
  # CMake wraps a message's lines.
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  string(FIND "${out}" "${${case}_says}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the ${case} case did not say \"${${case}_says}\":\n${out}")
  endif()
endforeach()
message(STATUS "the package's qrngen_add_stack_maps() builds and rebuilds as it should in ${WORK}")
