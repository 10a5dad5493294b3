# What a Windows release gate looks for in the shipped DLL, from what clang
# 16 and lld give for the MinGW target (SECURITY.md, "Release gate"):
#
# - Control Flow Guard: indirect calls go through the guard's dispatch
#   routine, and the DLL lists its valid call targets (-mguard=cf, --guard-cf).
# - Stack protector: a cookie in each frame with a buffer, checked on return
#   (-fstack-protector-strong); the loader randomises it.
# - CET shadow-stack compatibility (-cetcompat).
# - Fortified copies where the compiler knows the destination's size, locals
#   zeroed when they are not set, and libstdc++'s bounds checks
#   (_GLIBCXX_ASSERTIONS).
# - SHA-256 source hashes in the PDB instead of MD5.
#
# MinGW-w64's runtime has none of the routines these need; logging/hardening.cpp
# is the product's own. The g++ build, which does not ship, is built without.
option(ZQ_HARDENING "Build the shipped DLL with Control Flow Guard, stack protector, CET and the other release-gate flags" ON)

set(ZQ_HARDENING_COMPILE_OPTIONS)
set(ZQ_HARDENING_LINK_OPTIONS)
if(ZQ_HARDENING AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(ZQ_HARDENING_COMPILE_OPTIONS
    -mguard=cf -fstack-protector-strong -ftrivial-auto-var-init=zero
    "SHELL:-Xclang -gsrc-hash=sha256"
    -D_FORTIFY_SOURCE=2 -D_GLIBCXX_ASSERTIONS -DZQ_HARDENING=1)
  # The guard pointers go into .rdata, as with Microsoft's linker, not into a page of their own.
  set(ZQ_HARDENING_LINK_OPTIONS -Wl,--guard-cf -Wl,--Xlink=-cetcompat -Wl,--Xlink=-merge:.00cfg=.rdata)
endif()
