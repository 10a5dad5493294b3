# Cross-compiling for 64-bit Windows in Microsoft's C++ ABI with clang and
# lld-link, for the Microsoft-ABI peers in standins/msabi/. There is no
# Microsoft C runtime here: MinGW's headers and import libraries stand in
# for the SDK, and the peers bring a small runtime of their own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER lld-link)

set(ZQ_MINGW_ROOT /usr/x86_64-w64-mingw32)

# Without -fgnuc-version MinGW's _mingw.h blanks out __attribute__ and the
# intrinsics headers fail.
set(CMAKE_C_FLAGS_INIT "-fgnuc-version=4.2.1 -isystem ${ZQ_MINGW_ROOT}/include")
set(CMAKE_CXX_FLAGS_INIT
  "-fgnuc-version=4.2.1 -isystem ${ZQ_MINGW_ROOT}/include -fno-exceptions -fno-rtti -fno-threadsafe-statics")

# No default libraries: the peers link kernel32 and msvcrt's import
# libraries by full path, which lld-link reads as they are.
set(ZQ_MSABI_LINK "-fuse-ld=lld -nostdlib -Xlinker /nodefaultlib")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ZQ_MSABI_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ZQ_MSABI_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${ZQ_MSABI_LINK}")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)

# Linking a test program needs the runtime that the project builds itself.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH ${ZQ_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
