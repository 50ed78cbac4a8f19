# Fails when a file of a module includes a header of a module that the
# module does not reach through its link lists: its headers only what its
# DEPS expose, its sources also what its PRIVATE list brings.
#
#   cmake -DSOURCE_DIR=<checkout> -DTABLE=<build>/floors.cmake -P scripts/check_includes.cmake
#
# The table comes from the configure step (vorlix_write_floors); a header
# belongs to the module with the longest folder (or file) that holds it.
cmake_minimum_required(VERSION 3.25)
include(${TABLE})

# Owner of a path relative to the checkout, or empty when no module holds it.
function(owner_of out path)
  set(best "")
  set(best_len 0)
  foreach(m ${FLOOR_MODULES})
    set(d "${FLOOR_DIR_${m}}")
    string(LENGTH "${d}" len)
    if(path STREQUAL d OR path MATCHES "^${d}/")
      if(len GREATER best_len)
        set(best ${m})
        set(best_len ${len})
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(m ${FLOOR_MODULES})
  set(dir "${FLOOR_DIR_${m}}")
  if(IS_DIRECTORY ${SOURCE_DIR}/${dir})
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp)
  else()
    set(files ${dir})
  endif()
  foreach(f ${files})
    owner_of(own ${f})
    if(NOT own STREQUAL m)
      continue()  # checked as part of the narrower module that holds it
    endif()
    if(f MATCHES "\\.cpp$")
      set(allowed ${FLOOR_SRC_${m}})
    else()
      set(allowed ${FLOOR_HDR_${m}})
    endif()
    file(STRINGS ${SOURCE_DIR}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
      owner_of(target ${inc})
      if(target STREQUAL "" OR target STREQUAL m)
        continue()
      endif()
      if(NOT FLOOR_DIR_${target} IN_LIST allowed)
        string(APPEND failures "  ${f}: \"${inc}\" is in ${target}, which ${m} does not link"
          " (it reaches: ${allowed})\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "includes outside the module floors:\n${failures}")
endif()
