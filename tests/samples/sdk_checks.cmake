# Given to the sample's own build as CMAKE_PROJECT_INCLUDE, for both
# compilers: beside the sample, every installed header compiled alone (one
# source that includes only it), against the installation's include folder
# and nothing else. The sample's source and CMakeLists.txt stay as shipped.
function(zq_sdk_headers_alone)
  file(GLOB_RECURSE headers RELATIVE ${tandrelagent_INCLUDE_DIR} ${tandrelagent_INCLUDE_DIR}/*.h)
  set(sources)
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER ${header} name)
    set(source ${CMAKE_BINARY_DIR}/alone/${name}.cpp)
    file(WRITE ${source} "#include \"${header}\"\n")
    list(APPEND sources ${source})
  endforeach()
  list(LENGTH headers count)
  message(STATUS "headers compiled alone: ${count}")
  add_library(headers_alone OBJECT ${sources})
  target_link_libraries(headers_alone PRIVATE tandrelagent::tandrelagent)
  target_compile_features(headers_alone PRIVATE cxx_std_17)
  target_compile_definitions(headers_alone PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  if(MSVC OR CMAKE_CXX_COMPILER_TARGET MATCHES "windows-msvc")
    zq_sample_use_msabi_runtime()
  endif()
  add_dependencies(sample_host headers_alone)
endfunction()

# There is no Microsoft C runtime here: in Microsoft mode the sample links
# the Microsoft-ABI peers' small runtime (standins/msabi/runtime/) in its
# place, as a Microsoft-built host links the real one, and the runtime's
# <cstdint> and <cstdarg> stand in for the C++ library's.
set(ZQ_MSABI_RUNTIME ${CMAKE_CURRENT_LIST_DIR}/../../standins/msabi/runtime)
set(ZQ_MINGW_LIB /usr/x86_64-w64-mingw32/lib)
function(zq_sample_use_msabi_runtime)
  target_sources(sample_host PRIVATE ${ZQ_MSABI_RUNTIME}/msabi_runtime.cpp ${ZQ_MSABI_RUNTIME}/exe_entry.cpp
                 ${ZQ_SDK_CHECKS_DIR}/msabi_main.cpp)
  target_include_directories(sample_host SYSTEM PRIVATE ${ZQ_MSABI_RUNTIME}/include)
  target_include_directories(headers_alone SYSTEM PRIVATE ${ZQ_MSABI_RUNTIME}/include)
  # MinGW's stdio then calls msvcrt's printf, not MinGW's own.
  target_compile_definitions(sample_host PRIVATE __USE_MINGW_ANSI_STDIO=0)
  target_link_libraries(sample_host PRIVATE ${ZQ_MINGW_LIB}/libkernel32.a ${ZQ_MINGW_LIB}/libmsvcrt.a
                        ${ZQ_MINGW_LIB}/libshell32.a)
  target_link_options(sample_host PRIVATE "LINKER:/entry:zq_exe_entry" "LINKER:/subsystem:console")
endfunction()
# Warnings as errors, for the sample and the headers.
add_compile_options(-Wall -Wextra -Werror)
set(ZQ_SDK_CHECKS_DIR ${CMAKE_CURRENT_LIST_DIR})
cmake_language(DEFER CALL zq_sdk_headers_alone)
