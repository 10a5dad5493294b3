#pragma once
// What the process prints when an exception ends it, as GCC's runtime
// prints it: the type's name as C++ writes it, then what() of a standard
// exception; then abort(). The library's own handler, so that the runtime's
// general demangler (and the C runtime's printf it uses) stays out of it.

#include <cstddef>

namespace agent {

// The C++ spelling of a type's mangled name (type_info::name()) for the
// kinds of types a program throws: classes in namespaces, with ABI tags,
// built-in types, and pointers to and const of those. Written into out,
// NUL-terminated; false, with out empty, for any other form (templates,
// substitutions, functions), which the handler then prints as it is, as
// the runtime does with a name it cannot read.
bool readable_type_name(const char* mangled, char* out, std::size_t size) noexcept;

// The handler itself: prints the lines and aborts.
[[noreturn]] void report_termination() noexcept;

}  // namespace agent
