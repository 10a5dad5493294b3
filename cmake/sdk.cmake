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

write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/tandrelagentConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/tandrelagentConfig.cmake ${CMAKE_BINARY_DIR}/generated/tandrelagentConfigVersion.cmake
  DESTINATION cmake COMPONENT sdk)

# The sample host's source, for the release zip only.
install(FILES samples/CMakeLists.txt samples/sample_host.cpp samples/README.md
  DESTINATION samples COMPONENT samples EXCLUDE_FROM_ALL)
