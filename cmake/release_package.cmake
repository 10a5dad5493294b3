# Run by cpack after the components are installed into its staging folder
# and before the zip is packed: signs the DLL and writes SHA256SUMS of every
# other file of the zip. cpack packs the files the install left, so these
# two only rewrite files that are there (SHA256SUMS is installed empty).
set(top ${CPACK_PACKAGE_FILE_NAME})
set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(dll ${stage}/agent/${top}/tandrelagent.dll)
set(pdb ${stage}/symbols/${top}/tandrelagent.pdb)
foreach(f ${dll} ${pdb})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is not staged: build the mingw preset (clang) first")
  endif()
endforeach()

# The signature changes nothing the PDB is matched by (see docs/INTEGRATION.md).
execute_process(COMMAND sh ${CPACK_ZQ_SOURCE_DIR}/scripts/sign-dll.sh ${dll} ${CPACK_PACKAGE_DIRECTORY}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "signing ${dll} failed")
endif()

# SHA256SUMS in sha256sum's form, sorted by path, of every file the zip holds.
file(GLOB components LIST_DIRECTORIES true ${stage}/*)
set(lines "")
foreach(component ${components})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${component}/${top} ${component}/${top}/*)
  foreach(f ${files})
    file(SHA256 ${component}/${top}/${f} sum)
    if(NOT f STREQUAL "SHA256SUMS")
      list(APPEND lines "${f}\t${sum}  ${f}")
    endif()
  endforeach()
endforeach()
list(SORT lines)
set(sums "")
foreach(line ${lines})
  string(REGEX REPLACE "^[^\t]*\t" "" line "${line}")
  string(APPEND sums "${line}\n")
endforeach()
file(WRITE ${stage}/docs/${top}/SHA256SUMS "${sums}")
