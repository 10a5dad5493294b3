#pragma once
// Records of the contract as the log probes show them, built from its texts.

#include <cwchar>
#include <string>

#include "support/contract.h"

namespace contract {

// A text with its one number filled in, as the product's printf family fills it.
inline std::wstring filled(const wchar_t* format, int value) {
    wchar_t text[512];
    std::swprintf(text, sizeof text / sizeof *text, format, value);
    return text;
}

// "<level> <text>".
inline std::wstring record(int level, const std::wstring& text) { return std::to_wstring(level) + L" " + text; }

// "<level> <function>: <text>".
inline std::wstring record_of(const wchar_t* function, int level, const std::wstring& text) {
    return std::to_wstring(level) + L" " + function + L": " + text;
}

}  // namespace contract
