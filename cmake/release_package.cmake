# Run by cpack after the components are installed into its staging folder
# and before the zip is packed: signs the DLL, lays the signed DLL out in the
# symbol store beside its PDB, marks a test-signed zip as such and writes
# SHA256SUMS of every other file of the zip. cpack packs the files the
# install left, so these steps only rewrite files that are there or add them
# to a component's folder.
cmake_policy(VERSION 3.25)
include(${CPACK_ZQ_SOURCE_DIR}/cmake/release_sums.cmake)
set(top ${CPACK_PACKAGE_FILE_NAME})
set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(dll ${stage}/agent/${top}/tandrelagent.dll)
file(GLOB pdb ${stage}/symbols/${top}/symbols/tandrelagent.pdb/*/tandrelagent.pdb)
if(NOT EXISTS ${dll} OR NOT pdb)
  message(FATAL_ERROR "tandrelagent.dll and its PDB are not staged: build the mingw preset (clang) first")
endif()
set(staged_root ${stage}/signing/${top}/test-signing-root.pem)

# The signature changes nothing the PDB is matched by (see docs/INTEGRATION.md).
file(REMOVE ${CPACK_PACKAGE_DIRECTORY}/test-signing-root.pem)
execute_process(COMMAND sh ${CPACK_ZQ_SOURCE_DIR}/scripts/sign-dll.sh -- ${dll} ${CPACK_PACKAGE_DIRECTORY}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "signing ${dll} failed")
endif()

# The signed DLL in its place in the symbol store (cmake/dll_store.cmake).
file(GLOB stored ${stage}/symbols/${top}/symbols/tandrelagent.dll/*/tandrelagent.dll)
if(NOT stored)
  message(FATAL_ERROR "tandrelagent.dll is not staged in symbols/")
endif()
file(COPY_FILE ${dll} ${stored})

# A test-signed zip says so in the first lines of its README, and carries
# the root its signature verifies against.
if(EXISTS ${CPACK_PACKAGE_DIRECTORY}/test-signing-root.pem)
  if(NOT EXISTS ${staged_root})
    message(FATAL_ERROR "signed with a test certificate, but the zip has no place for its root")
  endif()
  file(COPY_FILE ${CPACK_PACKAGE_DIRECTORY}/test-signing-root.pem ${staged_root} ONLY_IF_DIFFERENT)
  file(CHMOD ${staged_root} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(READ ${stage}/docs/${top}/README.md readme)
  if("$ENV{ZQ_SIGN_TIMESTAMP_URL}" STREQUAL "")
    set(lasts "only while that certificate lasts (two days), and has no time stamp")
  else()
    set(lasts "and carries a time stamp of $ENV{ZQ_SIGN_TIMESTAMP_URL}")
  endif()
  file(WRITE ${stage}/docs/${top}/README.md
    "> **Test-signed, not for shipping.** `tandrelagent.dll` in this zip carries a throw-away test\n"
    "> signature: it verifies only against `test-signing-root.pem` (in this zip, and listed in the\n"
    "> `SHA256SUMS` beside it), ${lasts}.\n"
    "> A release is signed with the team's own certificate: [docs/INTEGRATION.md](docs/INTEGRATION.md#signing-with-your-own-certificate).\n\n"
    "${readme}")
elseif(EXISTS ${staged_root})
  message(FATAL_ERROR "signed with a real certificate, yet a test-signing root was staged")
endif()

# The notices and the bill of materials of the signed DLL.
include(${CPACK_ZQ_SOURCE_DIR}/cmake/notices.cmake)
zq_write_notices(MAP ${CPACK_ZQ_MAP} DLL ${dll} VERSION ${CPACK_PACKAGE_VERSION}
  NOTICES ${stage}/docs/${top}/THIRD_PARTY_NOTICES.txt SPDX ${stage}/docs/${top}/tandrelagent.spdx.json
  TEXTS ${CPACK_ZQ_SOURCE_DIR}/docs/notices)

zq_write_sums(${stage} ${top} ${stage}/docs/${top}/SHA256SUMS)
