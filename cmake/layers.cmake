# The product's layers, one target each. A layer sees the headers of the
# layers it uses and nothing else: each gets an include tree of its own in
# the build folder, holding links to exactly its headers, so that an include
# against the direction does not compile.

# zq_folder_files(<out> <pattern...> [EXCEPT <file...>]): the files matching
# the patterns (relative to the source folder), less the ones named.
function(zq_folder_files out)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  set(patterns)
  foreach(p ${ARG_UNPARSED_ARGUMENTS})
    list(APPEND patterns ${CMAKE_SOURCE_DIR}/${p})
  endforeach()
  file(GLOB files CONFIGURE_DEPENDS ${patterns})
  foreach(e ${ARG_EXCEPT})
    list(REMOVE_ITEM files ${CMAKE_SOURCE_DIR}/${e})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# zq_layer(<name> HEADERS <file...> [SOURCES <file...>] [USES <layer...>]):
# an object library of the sources, or an interface target when there are
# none. Its include tree holds links to its headers.
function(zq_layer name)
  cmake_parse_arguments(ARG "" "" "HEADERS;SOURCES;USES" ${ARGN})
  set(tree ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${tree})
  # Debug information names a header by its place in the source tree, not
  # by the link in the build tree it was reached through.
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY COMPILE_OPTIONS
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${tree}/=>)
  foreach(header ${ARG_HEADERS})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${header})
    get_filename_component(folder ${tree}/${relative} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${header} ${tree}/${relative} SYMBOLIC)
  endforeach()
  if(ARG_SOURCES)
    add_library(${name} OBJECT ${ARG_SOURCES} ${ARG_HEADERS})
    target_include_directories(${name} PUBLIC ${tree})
    target_link_libraries(${name} PUBLIC ${ARG_USES})
    target_compile_options(${name} PRIVATE ${ZQ_PRODUCT_WARNINGS})
  else()
    add_library(${name} INTERFACE ${ARG_HEADERS})
    target_include_directories(${name} INTERFACE ${tree})
    target_link_libraries(${name} INTERFACE ${ARG_USES})
  endif()
endfunction()
