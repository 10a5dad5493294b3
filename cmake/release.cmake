# What ships, and how it is packed. Included once from the root
# CMakeLists.txt, before the first target and the DLL's version resource.
#
# - The DLL that ships is built by clang and lld (the mingw preset), stripped,
#   and names no path of the build machine. Its symbols are tandrelagent.pdb,
#   matched to it by the GUID and age of the CodeView record in the DLL's
#   debug directory, which a crash dump records for the module; WinDbg,
#   Visual Studio and LLVM's tools read it.
# - Two builds of one commit give the same bytes (DLL and PDB) in any folder.
# - The version resource's fourth field is the build number; the version of
#   the CHANGELOG's newest release agrees with the project's, and a CHANGELOG
#   with unreleased changes makes the build a pre-release (the resource's
#   VS_FF_PRERELEASE flag and the zip's name say so).
# - cpack (scripts/release.sh) packs tandrelagent-<version>[-prerelease]-win64.zip
#   with the four-field version: the signed DLL (cmake/release_package.cmake),
#   the plug-ins file, the DLL and its PDB in a symbol-server layout,
#   scripts/resolve-address.sh, the README, the CHANGELOG, the integration
#   reference and SHA256SUMS of all of them; a SHA256SUMS of the zip lies
#   beside it.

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

# The CHANGELOG's newest release ("## X.Y.Z") and whether "## Unreleased"
# lists anything: a build with unreleased changes is a pre-release of a
# version at least as new as the last release.
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md zq_changelog)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
set(zq_section "")
set(ZQ_CHANGELOG_VERSION "")
set(ZQ_PRERELEASE OFF)
foreach(line IN LISTS zq_changelog)
  if(line MATCHES "^## (.*)$")
    set(zq_section "${CMAKE_MATCH_1}")
    if(zq_section MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)" AND ZQ_CHANGELOG_VERSION STREQUAL "")
      set(ZQ_CHANGELOG_VERSION ${CMAKE_MATCH_1})
    endif()
  elseif(zq_section STREQUAL "Unreleased" AND line MATCHES "[^ ]")
    set(ZQ_PRERELEASE ON)
  endif()
endforeach()
if(ZQ_CHANGELOG_VERSION STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md names no release (a heading \"## X.Y.Z\")")
endif()
if(ZQ_PRERELEASE AND PROJECT_VERSION VERSION_LESS ZQ_CHANGELOG_VERSION)
  message(FATAL_ERROR "The project's version ${PROJECT_VERSION} is older than the CHANGELOG's newest release "
    "${ZQ_CHANGELOG_VERSION}")
elseif(NOT ZQ_PRERELEASE AND NOT PROJECT_VERSION VERSION_EQUAL ZQ_CHANGELOG_VERSION)
  message(FATAL_ERROR "The project's version ${PROJECT_VERSION} is not the CHANGELOG's newest release "
    "${ZQ_CHANGELOG_VERSION}: release it there, or list the changes under \"## Unreleased\"")
endif()
if(ZQ_PRERELEASE)
  # VS_FF_PRERELEASE
  set(ZQ_FILE_FLAGS 0x2)
  set(ZQ_PACKAGE_VERSION ${ZQ_FILE_VERSION}-prerelease)
  message(STATUS "tandrelagent ${ZQ_FILE_VERSION}, a pre-release: CHANGELOG.md lists unreleased changes")
else()
  set(ZQ_FILE_FLAGS 0)
  set(ZQ_PACKAGE_VERSION ${ZQ_FILE_VERSION})
  message(STATUS "tandrelagent ${ZQ_FILE_VERSION}")
endif()

# Source and build paths become relative in every object: the debug
# information then names ./agent/plugin.cpp, relative to the source tree,
# not a folder of this machine. Source names become relative to the source
# tree, and the compiler's working folder (the build tree, which a debugger
# joins to relative names) becomes "."; the later map is checked first, so
# the build tree's wins where the build tree lies inside the source tree.
add_compile_options(
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>)

# The same bytes from every build of a commit, in any folder: no time stamp
# in the headers, the CodeView record (GUID and age) and the PE time stamp a
# hash of the content, and no build folder in the PDB.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # CodeView for the PDB, without the compiler's command line (which names
  # the build folder); the build folder itself is "." above.
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-gcodeview> $<$<COMPILE_LANGUAGE:C,CXX>:-gno-codeview-command-line>)
  set(ZQ_PDB_NAME tandrelagent.pdb)
  set(ZQ_PDB_DIR ${CMAKE_BINARY_DIR}/symbols)
  file(MAKE_DIRECTORY ${ZQ_PDB_DIR})
  file(RELATIVE_PATH ZQ_PDB_RELATIVE ${CMAKE_BINARY_DIR} ${ZQ_PDB_DIR}/${ZQ_PDB_NAME})
else()
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# The DLL as it ships, made by the link and the strip right after it, so that
# the staged DLL every test loads is the one that ships: with clang, no
# symbols but the CodeView record naming its PDB by file name alone; with
# g++ (the second compiler's build, which is not packed), simply stripped.
function(zq_release_symbols target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_link_options(${target} PRIVATE -s)
    return()
  endif()
  # The PDB records the linker's command line and working folder: the PDB
  # and the .def are named relative to the build folder (where the linker
  # runs), and the PDB's record of that folder and of the sources' root is
  # ".". Nothing in either file names this machine.
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    if(source MATCHES "\\.def$")
      get_filename_component(def ${source} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
      list(REMOVE_ITEM sources ${source})
      file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${def})
      target_link_options(${target} PRIVATE ${relative})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def})
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
  # The link map names every static library the DLL takes code from: the
  # notices and the bill of materials are checked against it.
  target_link_options(${target} PRIVATE "LINKER:--Xlink=-map:symbols/tandrelagent.map")
  target_link_options(${target} PRIVATE -Wl,--pdb=${ZQ_PDB_RELATIVE}
    "LINKER:--Xlink=-pdbaltpath:%_PDB%" "LINKER:--Xlink=-pdbsourcepath:." "LINKER:--Xlink=-brepro")
  # lld keeps the DWARF that MinGW's static libraries bring; the strip
  # leaves the debug directory and its CodeView record as they are.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}>
    COMMENT "Stripping $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPDB=${ZQ_PDB_DIR}/${ZQ_PDB_NAME} -DPDBUTIL=${ZQ_LLVM_BIN}/llvm-pdbutil
            -DSTORE=${ZQ_PDB_DIR}/store -P ${CMAKE_SOURCE_DIR}/cmake/symbol_store.cmake
    COMMENT "Laying out ${ZQ_PDB_NAME} for a symbol server"
    VERBATIM)
  # The PDB once, in the symbol server's layout in symbols/, where the
  # release script adds the signed DLL under its own key.
  install(DIRECTORY ${ZQ_PDB_DIR}/store/ DESTINATION symbols COMPONENT symbols EXCLUDE_FROM_ALL)
  install(CODE "set(ZQ_DLL \"$<TARGET_FILE:${target}>\")\nset(ZQ_READOBJ \"${ZQ_LLVM_BIN}/llvm-readobj\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/dll_store.cmake\")" COMPONENT symbols EXCLUDE_FROM_ALL)
  # A zip signed with the throw-away certificate carries its root: the
  # release script fills this file, which cpack packs only if it was
  # installed. Only the zip has this component.
  file(WRITE ${CMAKE_BINARY_DIR}/generated/test-signing-root.pem "")
  install(CODE "if(\"\$ENV{ZQ_SIGN_PKCS12}\" STREQUAL \"\" AND \"\$ENV{ZQ_SIGN_PKCS11_MODULE}\" STREQUAL \"\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}\" TYPE FILE
        FILES \"${CMAKE_BINARY_DIR}/generated/test-signing-root.pem\")
    endif()" COMPONENT signing EXCLUDE_FROM_ALL)
endfunction()
cmake_language(DEFER CALL zq_release_symbols tandrelagent)

# The documents and the address resolver, for the release zip (--component
# docs).
# The zip's README is written for the zip (docs/release-zip/README.md); the
# repository's speaks of the source tree.
install(FILES docs/release-zip/README.md CHANGELOG.md SECURITY.md LICENSE DESTINATION . COMPONENT docs EXCLUDE_FROM_ALL)
install(FILES docs/INTEGRATION.md DESTINATION docs COMPONENT docs EXCLUDE_FROM_ALL)
install(PROGRAMS scripts/resolve-address.sh DESTINATION scripts COMPONENT docs EXCLUDE_FROM_ALL)
# Written by cmake/release_package.cmake when cpack packs the zip.
file(WRITE ${CMAKE_BINARY_DIR}/generated/SHA256SUMS "")
# The notices and the bill of materials, written the same way from the link
# map and the signed DLL (cmake/notices.cmake).
file(WRITE ${CMAKE_BINARY_DIR}/generated/THIRD_PARTY_NOTICES.txt "")
file(WRITE ${CMAKE_BINARY_DIR}/generated/tandrelagent.spdx.json "")
install(FILES ${CMAKE_BINARY_DIR}/generated/SHA256SUMS ${CMAKE_BINARY_DIR}/generated/THIRD_PARTY_NOTICES.txt
  ${CMAKE_BINARY_DIR}/generated/tandrelagent.spdx.json DESTINATION . COMPONENT docs EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tandrelagent)
set(CPACK_PACKAGE_VERSION ${ZQ_PACKAGE_VERSION})
set(CPACK_PACKAGE_FILE_NAME tandrelagent-${ZQ_PACKAGE_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# One zip of exactly these components (the stand-ins never ship).
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL agent symbols docs sdk samples signing)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/release)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
# Between the install and the packing: the DLL signed, the symbol-server
# layout and SHA256SUMS; after the packing, the zip's own SHA256SUMS.
set(CPACK_ZQ_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_ZQ_PDBUTIL ${ZQ_LLVM_BIN}/llvm-pdbutil)
set(CPACK_ZQ_READOBJ ${ZQ_LLVM_BIN}/llvm-readobj)
set(CPACK_ZQ_MAP ${ZQ_PDB_DIR}/tandrelagent.map)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/release_package.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/release_checksums.cmake)
include(CPack)
