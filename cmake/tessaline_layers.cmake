# The layers of src/, each a library that sees only itself and the layers below.
#
# Every include is written from src/ ("replay/state/book_state.hpp"), so a plain -I src
# would let any layer include any other. Each layer is compiled against an
# include root of its own instead: <build>/include_roots/<layer>/src, a folder of
# links to the layer's own directory and to the directories of the layers below
# it (and nothing else). An include that goes the wrong way then fails to
# compile with "file not found". The layer's headers are compiled once more,
# together, in that same root, so a header that no .cpp of its own layer
# includes is held to the rule too.
#
#   tessaline_layer(<layer> [TARGET <target>] [BELOW <layer>...] SOURCES <file>...)
#
# <layer> is a directory of src/. BELOW names the layers it builds on directly;
# it sees them and, through them, everything they see. Without TARGET the layer
# becomes the static library tessaline_<layer>; with TARGET the sources go to
# that existing target (the Python extension, the top layer).

set(TESSALINE_INCLUDE_ROOTS "${CMAKE_BINARY_DIR}/include_roots")

function(tessaline_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TARGET" "BELOW;SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tessaline_layer(${layer}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  set(visible ${layer})
  foreach(lower IN LISTS arg_BELOW)
    get_property(lower_visible GLOBAL PROPERTY TESSALINE_LAYER_VISIBLE_${lower})
    if(NOT lower_visible)
      message(FATAL_ERROR "tessaline_layer(${layer}): layer '${lower}' is not defined (yet)")
    endif()
    list(APPEND visible ${lower_visible})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY TESSALINE_LAYER_VISIBLE_${layer} ${visible})

  # Rebuilt at every configure, so a layer dropped from BELOW leaves no link
  # behind (removing the folder unlinks the links, never what they point to).
  set(root "${TESSALINE_INCLUDE_ROOTS}/${layer}/src")
  file(REMOVE_RECURSE "${TESSALINE_INCLUDE_ROOTS}/${layer}")
  file(MAKE_DIRECTORY "${root}")
  foreach(seen IN LISTS visible)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${seen}" "${root}/${seen}" SYMBOLIC)
  endforeach()
  set_property(GLOBAL PROPERTY TESSALINE_LAYER_ROOT_${layer} "${root}")

  if(arg_TARGET)
    set(target ${arg_TARGET})
    target_sources(${target} PRIVATE ${arg_SOURCES})
  else()
    set(target tessaline_${layer})
    add_library(${target} STATIC ${arg_SOURCES})
    set_property(GLOBAL APPEND PROPERTY TESSALINE_CORE_LAYER_TARGETS ${target})
  endif()
  target_include_directories(${target} PRIVATE "${root}")
  target_compile_options(${target} PRIVATE ${TESSALINE_WARNINGS})
  foreach(lower IN LISTS arg_BELOW)
    target_link_libraries(${target} PUBLIC tessaline_${lower})
  endforeach()

  # Every listed header, compiled together in the layer's root.
  set(headers ${arg_SOURCES})
  list(FILTER headers INCLUDE REGEX "\\.hpp$")
  set_property(GLOBAL PROPERTY TESSALINE_LAYER_HEADERS_${layer} ${headers})
  if(headers AND NOT arg_TARGET)
    set(text "// Generated: every header of the layer ${layer}, seen from its own include root.\n")
    foreach(header IN LISTS headers)
      string(APPEND text "#include \"${layer}/${header}\"\n")
    endforeach()
    set(check_source "${TESSALINE_INCLUDE_ROOTS}/${layer}_headers.cpp")
    file(CONFIGURE OUTPUT "${check_source}" CONTENT "${text}" @ONLY)
    add_library(${target}_headers OBJECT "${check_source}")
    target_include_directories(${target}_headers PRIVATE "${root}")
    target_compile_options(${target}_headers PRIVATE ${TESSALINE_WARNINGS})
    add_dependencies(${target} ${target}_headers)
  endif()
endfunction()
