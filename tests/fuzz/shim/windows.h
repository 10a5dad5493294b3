#pragma once
// The few Windows declarations the fuzzed units use, for their native
// Linux build (built with -fshort-wchar, so wchar_t is a UTF-16 unit as on
// Windows). The code-page functions answer from the model code pages of
// code_pages.cpp; nothing else of Windows is reached by the fuzzed paths.

#include <cstdint>

using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using BYTE = unsigned char;
using HRESULT = std::int32_t;
using HMODULE = void*;

#define WINAPI
#define ERROR_SUCCESS 0
#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

struct CPINFO {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];
};

int WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t* wide, int units, char* bytes, int size,
                        const char* default_char, BOOL* used_default);
BOOL GetCPInfo(UINT code_page, CPINFO* info);
// The process's ANSI code page: the model code page the fuzzer chose.
UINT GetACP();
inline DWORD GetModuleFileNameW(HMODULE, wchar_t*, DWORD) { return 0; }

// The system locale's ANSI code page is the model code page too, so that
// the check compares under the one code page the fuzzer chose.
using LPWSTR = wchar_t*;
#define CP_UTF8 65001
#define LOCALE_NAME_MAX_LENGTH 85
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004
#define LOCALE_RETURN_NUMBER 0x20000000
inline int GetSystemDefaultLocaleName(wchar_t* name, int units) {
    if (units < 2) return 0;
    name[0] = L'x';
    name[1] = 0;
    return 2;
}
inline int GetLocaleInfoEx(const wchar_t*, DWORD, LPWSTR data, int units) {
    if (units < 2) return 0;
    const DWORD page = GetACP();
    data[0] = static_cast<wchar_t>(page & 0xffff);
    data[1] = static_cast<wchar_t>(page >> 16);
    return 2;
}
