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
