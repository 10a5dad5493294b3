# Included by the install step of the symbols component, with ZQ_DLL (the
# built DLL) and ZQ_READOBJ set: installs the DLL into symbols/ in a symbol
# server's layout, under the key a minidump records for the module: its
# header's TimeDateStamp (eight hex digits) and SizeOfImage (hex, no leading
# zeros), as symstore writes it. Signing changes neither, so the release
# script can put the signed DLL in its place.
execute_process(COMMAND ${ZQ_READOBJ} --file-headers ${ZQ_DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT headers MATCHES "TimeDateStamp: [^\n]*\\(0x([0-9A-Fa-f]+)\\)")
  message(FATAL_ERROR "no TimeDateStamp in the headers of ${ZQ_DLL}:\n${headers}")
endif()
set(stamp ${CMAKE_MATCH_1})
string(LENGTH "${stamp}" length)
while(length LESS 8)
  set(stamp "0${stamp}")
  string(LENGTH "${stamp}" length)
endwhile()
if(NOT headers MATCHES "SizeOfImage: ([0-9]+)")
  message(FATAL_ERROR "no SizeOfImage in the headers of ${ZQ_DLL}:\n${headers}")
endif()
math(EXPR size "${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" size ${size})
string(TOUPPER "${stamp}${size}" key)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/symbols/tandrelagent.dll/${key}" TYPE FILE FILES ${ZQ_DLL})

