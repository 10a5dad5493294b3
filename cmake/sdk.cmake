# What a host or a peer builds against, laid out by cmake --install beside
# the DLL: the shared headers as include/<folder>/<header> (the sources stay
# where they are), and a CMake package, so that an integrator's build finds
# them with find_package(tandrelagent CONFIG). Included from the root
# CMakeLists.txt once ZQ_CONTRACT_HEADERS is set.
include(CMakePackageConfigHelpers)

foreach(header ${ZQ_CONTRACT_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION include/${folder} COMPONENT sdk)
endforeach()

# The import libraries, made from the .def: MinGW's name and Microsoft's
# for the same short-import archive, which both linkers read.
find_program(ZQ_DLLTOOL NAMES llvm-dlltool-16 llvm-dlltool PATHS /usr/lib/llvm-16/bin REQUIRED)
set(zq_implib_dir ${CMAKE_BINARY_DIR}/generated/lib)
add_custom_command(OUTPUT ${zq_implib_dir}/libtandrelagent.dll.a ${zq_implib_dir}/tandrelagent.lib
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zq_implib_dir}
  COMMAND ${ZQ_DLLTOOL} -m i386:x86-64 -d ${CMAKE_SOURCE_DIR}/agent/tandrelagent.def
          -l ${zq_implib_dir}/libtandrelagent.dll.a
  COMMAND ${CMAKE_COMMAND} -E copy ${zq_implib_dir}/libtandrelagent.dll.a ${zq_implib_dir}/tandrelagent.lib
  DEPENDS ${CMAKE_SOURCE_DIR}/agent/tandrelagent.def
  COMMENT "Making the import libraries of tandrelagent.dll"
  VERBATIM)
add_custom_target(tandrelagent_implibs ALL
  DEPENDS ${zq_implib_dir}/libtandrelagent.dll.a ${zq_implib_dir}/tandrelagent.lib)
install(FILES ${zq_implib_dir}/libtandrelagent.dll.a ${zq_implib_dir}/tandrelagent.lib DESTINATION lib COMPONENT sdk)

# The version with all four fields (find_package(tandrelagent 1.0.0.186
# EXACT) matches), whether it is a pre-release, and no project that is not
# 64-bit.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/tandrelagentConfigVersion.cmake
  VERSION ${ZQ_FILE_VERSION} COMPATIBILITY SameMajorVersion)
configure_file(cmake/tandrelagentConfig.cmake ${CMAKE_BINARY_DIR}/generated/tandrelagentConfig.cmake @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/tandrelagentConfig.cmake
  ${CMAKE_BINARY_DIR}/generated/tandrelagentConfigVersion.cmake
  DESTINATION cmake COMPONENT sdk)

# The sample host's source, for the release zip only.
install(FILES samples/CMakeLists.txt samples/sample_host.cpp samples/README.md
  DESTINATION samples COMPONENT samples EXCLUDE_FROM_ALL)
