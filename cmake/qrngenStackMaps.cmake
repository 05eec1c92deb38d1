# qrngen_add_stack_maps(<target> OBJECTS <file>... [OUTPUT_DIR <dir>] [FAIL_ON_ERROR]
#                       [OUTPUTS <var>])
#
# Adds <target>, built by default, with one build step per object file: the
# object file in; out, in <dir>, the patched object file <name>.obj, the stack
# map <name>.pch and the error log <name>.err, where <name> is the object
# file's name without its last extension (story.v2.obj gives story.v2.*).
# <dir> is the current binary folder by default; a relative <dir> is taken
# from it, a relative object file from the current source folder. OUTPUTS
# sets <var> to every output's full path, three per object file in that
# order.
#
# Each step runs qrngen::qrngen with every output named (no settings file is
# read) and -q, so the problems it logs appear in the build's output as
# "FILE: error: MESSAGE"; with FAIL_ON_ERROR a file with problems fails the
# build, and only its log is put in place, so the next build runs the step
# again.
#
# The object file is only read: consumers of the patched file depend on
# <target> and on the outputs they read, which each step puts in place
# whole, so nothing can read them half-done. <target> is the one target that
# runs the steps: a consumer that named the outputs without depending on it
# would, under a Makefile generator, get a copy of the steps of its own,
# which could run beside <target>'s. Each step depends on the qrngen binary
# as well, so a new qrngen runs every step again.
include_guard(GLOBAL)

function(qrngen_add_stack_maps target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FAIL_ON_ERROR" "OUTPUT_DIR;OUTPUTS" "OBJECTS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qrngen_add_stack_maps: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OBJECTS)
    message(FATAL_ERROR "qrngen_add_stack_maps: no OBJECTS given")
  endif()
  if(NOT TARGET qrngen::qrngen)
    message(FATAL_ERROR "qrngen_add_stack_maps: the target qrngen::qrngen is missing; "
                        "call find_package(qrngen CONFIG REQUIRED) first")
  endif()

  set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  if(DEFINED arg_OUTPUT_DIR)
    cmake_path(ABSOLUTE_PATH arg_OUTPUT_DIR BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
               NORMALIZE OUTPUT_VARIABLE dir)
  endif()
  set(fail)
  if(arg_FAIL_ON_ERROR)
    set(fail --fail-on-error)
  endif()

  set(outputs)
  set(names)
  foreach(object IN LISTS arg_OBJECTS)
    cmake_path(ABSOLUTE_PATH object BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
               OUTPUT_VARIABLE input)
    cmake_path(GET input STEM LAST_ONLY name)
    if(name IN_LIST names)
      message(FATAL_ERROR "qrngen_add_stack_maps: two object files named ${name}: "
                          "their outputs would be the same files in ${dir}")
    endif()
    list(APPEND names "${name}")
    set(obj "${dir}/${name}.obj")
    set(pch "${dir}/${name}.pch")
    set(err "${dir}/${name}.err")
    # Patching the input in place would make the step write its own input.
    if(input STREQUAL obj OR input STREQUAL pch OR input STREQUAL err)
      message(FATAL_ERROR "qrngen_add_stack_maps: ${input} would be written over by its own "
                          "outputs; give another OUTPUT_DIR")
    endif()
    # The stack map comes first. A Makefile generator takes a step's first
    # output as the one whose time tells make whether the step is up to date,
    # and touches the others after it; every run writes the stack map anew,
    # while a patched file whose bytes do not change keeps its old time, which
    # make, having no restat, would take for out of date in every build.
    # Ninja restats each output, so that what reads the patched file is not
    # rebuilt for nothing.
    add_custom_command(
      OUTPUT "${pch}" "${obj}" "${err}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
      COMMAND qrngen::qrngen --no-settings -q ${fail}
              --pch "${pch}" --obj "${obj}" --log "${err}" -- "${input}"
      DEPENDS "${input}" "$<TARGET_FILE:qrngen::qrngen>"
      COMMENT "qrngen ${object}"
      VERBATIM)
    list(APPEND outputs "${obj}" "${pch}" "${err}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  if(DEFINED arg_OUTPUTS)
    set(${arg_OUTPUTS} "${outputs}" PARENT_SCOPE)
  endif()
endfunction()
