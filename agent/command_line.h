#pragma once
// The optimizer wizard's command line and this library's folder.

#include <windows.h>

#include <cstdint>
#include <string>

namespace agent {

// The request's values, as the launch receives them; null or empty texts
// and a timestamp of 0 are absent.
struct optimizer_options {
    const wchar_t* type = nullptr;
    const wchar_t* sevents = nullptr;
    const wchar_t* cevents = nullptr;
    const wchar_t* source = nullptr;
    const wchar_t* name = nullptr;
    const wchar_t* id = nullptr;
    const wchar_t* params_b64 = nullptr;
    std::int64_t timestamp = 0;
    const wchar_t* user_name = nullptr;
};

// "--name=value " for each present value, in the wizard's fixed order
// (type, sevents, cevents, source, name, id, user_name, params.b64,
// timestamp); empty text when none is present.
std::wstring make_command_line(const optimizer_options& options);

// One option as a single argument of the Windows argument rules: left as it
// is when it holds no blank, tab, newline, vertical tab or double quote,
// otherwise quoted, with its quotes and the backslashes before them escaped.
std::wstring quote_argument(const std::wstring& argument);

// What this library's folder is, given GetModuleFileNameW's answer: the path
// up to and including its last backslash, the whole path when it has none,
// and "**?|badpath" when the call failed (0) or filled the buffer (0x7fff).
std::wstring module_folder_from(const wchar_t* path, DWORD result);

// The folder of the module this code is linked into, ending with a
// backslash, or "**?|badpath".
std::wstring get_module_folder();

}  // namespace agent
