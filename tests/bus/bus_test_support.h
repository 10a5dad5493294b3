#pragma once
// Small helpers shared by the bus tests.

#include <windows.h>

#include <string>

#include "support/standin_entries.h"

namespace bustest {

// Null removes the variable.
inline void set_env(const char* name, const char* value) { ::SetEnvironmentVariableA(name, value); }

inline std::string get_env(const char* name) {
    char buffer[32768];
    const DWORD n = ::GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// Reads a text the way the stand-ins' Get...Events/Calls exports hand it out.
template <class Fn>
std::string read_text(Fn fn) {
    const int length = fn(nullptr, 0);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    fn(&text[0], length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace bustest
