# Run by cpack before it packs the test kit: SHA256SUMS of the kit's files.
include(${CPACK_ZQ_SOURCE_DIR}/cmake/release_sums.cmake)
zq_write_sums(${CPACK_TEMPORARY_DIRECTORY} ${CPACK_PACKAGE_FILE_NAME}
  ${CPACK_TEMPORARY_DIRECTORY}/testkit/${CPACK_PACKAGE_FILE_NAME}/SHA256SUMS)
