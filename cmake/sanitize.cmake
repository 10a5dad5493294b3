# The sanitizer configuration (preset mingw-ubsan): the product and the tests
# built with undefined behaviour trapped where it happens and with the C++
# library's own precondition checks. Trap mode needs no run-time library, so
# the binaries run under Wine as they are; a trap ends the program with an
# illegal instruction, which fails its test. Never shipped.
option(ZQ_SANITIZE "Trap undefined behaviour and check the C++ library's preconditions (a test build)" OFF)
if(ZQ_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZQ_SANITIZE needs clang (cmake --preset mingw-ubsan)")
  endif()
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=undefined> $<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize-trap=undefined>)
  add_compile_definitions($<$<COMPILE_LANGUAGE:C,CXX>:_GLIBCXX_ASSERTIONS>)
endif()
