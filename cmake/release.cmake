# What ships, and how it is packed. Included once from the root
# CMakeLists.txt, before the first target and the DLL's version resource.
#
# - The DLL that ships is stripped and carries no path of the build machine.
#   Its debug information goes to a symbol file beside it,
#   tandrelagent.dll.debug, matched to it twice: by the .gnu_debuglink
#   section (file name and CRC, which gdb and addr2line follow) and by the
#   build id, which both files carry as the CodeView record of the DLL's
#   debug directory (the signature a Windows crash dump records for the
#   module). So an address from a customer's crash resolves to a function and
#   a source line with scripts/resolve-address.sh.
# - The version resource's fourth field is the build number.
# - cpack (scripts/release.sh) packs tandrelagent-<version>-win64.zip: the
#   DLL, the plug-ins file, the symbol file, the README, the CHANGELOG and the
#   integration reference.

# The build number: given by the build machine (-DZQ_BUILD_NUMBER=N, 0 to
# 65535), else the number of commits of the source tree, else 0.
set(ZQ_BUILD_NUMBER "" CACHE STRING
  "Fourth field of the DLL's version (0-65535); empty: the commit count of the source tree")
if(ZQ_BUILD_NUMBER STREQUAL "")
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-list --count HEAD
    OUTPUT_VARIABLE ZQ_VERSION_BUILD OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE zq_git_result ERROR_QUIET)
  if(NOT zq_git_result EQUAL 0 OR NOT ZQ_VERSION_BUILD MATCHES "^[0-9]+$")
    set(ZQ_VERSION_BUILD 0)
  endif()
else()
  set(ZQ_VERSION_BUILD ${ZQ_BUILD_NUMBER})
endif()
if(NOT ZQ_VERSION_BUILD MATCHES "^[0-9]+$" OR ZQ_VERSION_BUILD GREATER 65535)
  message(FATAL_ERROR "ZQ_BUILD_NUMBER must be a number from 0 to 65535, not '${ZQ_VERSION_BUILD}'")
endif()
set(ZQ_FILE_VERSION ${PROJECT_VERSION}.${ZQ_VERSION_BUILD})
message(STATUS "tandrelagent ${ZQ_FILE_VERSION}")

# Source and build paths become relative in every object: the debug
# information then names ./agent/plugin.cpp, relative to the source tree,
# not a folder of this machine. Source names become relative to the source
# tree, and the compiler's working folder (the build tree, which a debugger
# joins to relative names) becomes "."; the later map is checked first, so
# the build tree's wins where the build tree lies inside the source tree.
add_compile_options(
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>)

# The symbol file and the stripped DLL, made right after the link, so that
# the staged DLL every test loads is the one that ships.
function(zq_release_split_debug target)
  target_link_options(${target} PRIVATE -Wl,--build-id)
  set(dll $<TARGET_FILE:${target}>)
  set(debug $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${dll} ${debug}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug} ${dll}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Splitting the debug information of $<TARGET_FILE_NAME:${target}> into its symbol file"
    VERBATIM)
  # Installed only when asked for (--component symbols): cmake --install
  # alone lays out the agent's folder and nothing else.
  install(FILES ${debug} DESTINATION symbols COMPONENT symbols EXCLUDE_FROM_ALL)
endfunction()
cmake_language(DEFER CALL zq_release_split_debug tandrelagent)

# The documents, for the release zip (--component docs).
install(FILES README.md CHANGELOG.md SECURITY.md DESTINATION . COMPONENT docs EXCLUDE_FROM_ALL)
install(FILES docs/INTEGRATION.md DESTINATION docs COMPONENT docs EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tandrelagent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tandrelagent-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# One zip of exactly these components (the stand-ins never ship).
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL agent symbols docs)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/release)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
include(CPack)
