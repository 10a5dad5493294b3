#pragma once
// Paths of the staged build, handed in by CMake.
#include <string>

namespace testpaths {
inline std::wstring widen(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }
}  // namespace testpaths
