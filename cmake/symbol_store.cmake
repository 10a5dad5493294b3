# cmake -DPDB=<file> -DPDBUTIL=<llvm-pdbutil> -DSTORE=<folder> -P symbol_store.cmake
# Lays the PDB out in STORE as a symbol server does: <name>/<GUID><age>/<name>,
# the GUID as the 32 hex digits of its text form and the age in hex (what
# symstore writes, and what WinDbg and Visual Studio ask a server for).
execute_process(COMMAND ${PDBUTIL} dump -summary ${PDB} OUTPUT_VARIABLE summary RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT summary MATCHES "GUID: {([0-9A-F-]+)}")
  message(FATAL_ERROR "no GUID in the summary of ${PDB}:\n${summary}")
endif()
string(REPLACE "-" "" guid ${CMAKE_MATCH_1})
if(NOT summary MATCHES "Age: ([0-9]+)")
  message(FATAL_ERROR "no age in the summary of ${PDB}:\n${summary}")
endif()
math(EXPR age "${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" age ${age})
string(TOUPPER ${age} age)
get_filename_component(name ${PDB} NAME)
file(REMOVE_RECURSE ${STORE})
file(MAKE_DIRECTORY ${STORE}/${name}/${guid}${age})
file(COPY_FILE ${PDB} ${STORE}/${name}/${guid}${age}/${name})
