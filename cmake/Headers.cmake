# rj_headers(<target> [PUBLIC <header>...] [PRIVATE <header>...])
#
# Each library sees its own headers, and of every other library only the
# public ones it links to: no folder of the source tree is on an include
# path. The headers are linked, under their path from the source root, into a
# folder of the build tree per library and kind, so code keeps including
# "platform/runtime/Form.h" while an include of another library's private
# header fails to compile. An INTERFACE library takes PUBLIC headers only.
function(rj_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PUBLIC;PRIVATE")
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(base "${CMAKE_BINARY_DIR}/include/${target}")
  # A header dropped or moved between kinds leaves no stale link behind.
  file(REMOVE_RECURSE "${base}")
  get_target_property(type ${target} TYPE)
  foreach(kind PUBLIC PRIVATE)
    if(NOT ARG_${kind})
      continue()
    endif()
    set(root "${base}/${kind}")
    foreach(header IN LISTS ARG_${kind})
      get_filename_component(dir "${root}/${folder}/${header}" DIRECTORY)
      file(MAKE_DIRECTORY "${dir}")
      file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${root}/${folder}/${header}" SYMBOLIC)
    endforeach()
    set(scope ${kind})
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(scope INTERFACE)
    endif()
    target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${root}>")
  endforeach()
endfunction()
