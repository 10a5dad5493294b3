# The test kit: a second zip beside the release zip, for integrators only. It
# holds the stand-ins built from this tree (the agent's folder: the
# framework, the log library and the wizard; the host's folder: the host,
# the bus and the product configuration), their test headers and a README
# that runs the zip's sample against them. It is test equipment, never part
# of a suite installation, and its name and README say so. Packed by
# scripts/release.sh with cpack --config <build>/CPackTestKitConfig.cmake.
install(TARGETS standin_framework standin_log standin_wizard
  RUNTIME DESTINATION agent COMPONENT testkit EXCLUDE_FROM_ALL)
install(TARGETS standin_host standin_msgbus standin_hostconfig
  RUNTIME DESTINATION host COMPONENT testkit EXCLUDE_FROM_ALL)
install(FILES standins/msgbus/msgbus_test_api.h standins/log/log_test_api.h standins/hostconfig/hostconfig_test_api.h
  DESTINATION include/standins COMPONENT testkit EXCLUDE_FROM_ALL)
install(FILES docs/TESTKIT.md DESTINATION . RENAME README.md COMPONENT testkit EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_BINARY_DIR}/generated/SHA256SUMS DESTINATION . COMPONENT testkit EXCLUDE_FROM_ALL)

# The release's CPack settings, but only the kit, under its own name, with
# its own SHA256SUMS and nothing signed (the kit does not ship).
set(ZQ_TESTKIT_FILE_NAME tandrelagent-testkit-${ZQ_PACKAGE_VERSION}-win64)
file(WRITE ${CMAKE_BINARY_DIR}/CPackTestKitConfig.cmake
  "include(\"${CMAKE_BINARY_DIR}/CPackConfig.cmake\")\n"
  "set(CPACK_COMPONENTS_ALL testkit)\n"
  "set(CPACK_PACKAGE_FILE_NAME ${ZQ_TESTKIT_FILE_NAME})\n"
  "set(CPACK_PRE_BUILD_SCRIPTS \"${CMAKE_SOURCE_DIR}/cmake/testkit_package.cmake\")\n")
