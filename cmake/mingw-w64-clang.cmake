# Cross-compiling for 64-bit Windows with clang and lld for the MinGW target,
# against Debian's MinGW-w64 headers and GCC's posix-thread libstdc++: the
# same runtime as the g++ build (cmake/mingw-w64.cmake), with CodeView debug
# information and a PDB beside the DLL, which Windows' debuggers read.
# Version 16 exactly: its PDBs name nothing of the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZQ_MINGW_TARGET x86_64-w64-mingw32)
set(ZQ_MINGW_ROOT /usr/${ZQ_MINGW_TARGET})
set(ZQ_LLVM_BIN /usr/lib/llvm-16/bin)
# GCC's folder of the MinGW libstdc++; clang does not recognise Debian's
# "12-posix" name and would otherwise take the host's C++ headers.
file(GLOB ZQ_MINGW_GCC_DIR LIST_DIRECTORIES true /usr/lib/gcc/${ZQ_MINGW_TARGET}/*-posix)
list(GET ZQ_MINGW_GCC_DIR 0 ZQ_MINGW_GCC_DIR)

set(CMAKE_C_COMPILER ${ZQ_LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${ZQ_LLVM_BIN}/clang++)
set(CMAKE_C_COMPILER_TARGET ${ZQ_MINGW_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${ZQ_MINGW_TARGET})
set(CMAKE_SYSROOT ${ZQ_MINGW_ROOT})
set(CMAKE_RC_COMPILER ${ZQ_MINGW_TARGET}-windres)
# GNU objdump for the export and header checks (llvm-objdump -p prints
# another form); LLVM's objcopy and PDB tools for what the PDB build needs.
set(CMAKE_OBJDUMP ${ZQ_MINGW_TARGET}-objdump CACHE FILEPATH "" FORCE)
set(CMAKE_OBJCOPY ${ZQ_LLVM_BIN}/llvm-objcopy CACHE FILEPATH "" FORCE)
set(CMAKE_NM ${ZQ_MINGW_TARGET}-nm CACHE FILEPATH "" FORCE)
set(CMAKE_AR ${ZQ_LLVM_BIN}/llvm-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${ZQ_LLVM_BIN}/llvm-ranlib CACHE FILEPATH "" FORCE)

set(zq_cxx_includes "")
foreach(dir include/c++ include/c++/${ZQ_MINGW_TARGET} include/c++/backward)
  string(APPEND zq_cxx_includes " -stdlib++-isystem ${ZQ_MINGW_GCC_DIR}/${dir}")
endforeach()
# GCC's libstdc++ keeps thread-local data the emulated way
# (std::__once_callable is undefined otherwise).
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls${zq_cxx_includes}")

# Every binary runs on a plain Windows (or Wine) without MinGW's runtime DLLs.
set(zq_link "-fuse-ld=lld -static -pthread -L${ZQ_MINGW_GCC_DIR}")
# The clang driver adds the folders of LIBRARY_PATH to the link, and the PDB
# records the linker's command line: a link sees none of this machine's.
set(CMAKE_C_LINKER_LAUNCHER env -u LIBRARY_PATH)
set(CMAKE_CXX_LINKER_LAUNCHER env -u LIBRARY_PATH)
set(CMAKE_EXE_LINKER_FLAGS_INIT "${zq_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${zq_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${zq_link}")

set(CMAKE_FIND_ROOT_PATH ${ZQ_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
