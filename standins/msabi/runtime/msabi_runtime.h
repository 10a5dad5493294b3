#pragma once
// The small C runtime of the Microsoft-ABI peers. No Microsoft runtime is
// at hand, so each peer links this: operator new/delete over the process
// heap, _purecall, __chkstk, static initialisers and atexit, the entry
// points, and output through msvcrt's _vsnprintf and WriteFile.
//
// A program links exe_entry.cpp and defines zq_main; a library links
// dll_entry.cpp and defines zq_dll_attach and zq_dll_detach.

#include <windows.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
// From msvcrt.dll, through MinGW's import library.
int __cdecl _vsnprintf(char* buffer, size_t count, const char* format, va_list arguments);
int __cdecl _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list arguments);
int __cdecl strcmp(const char* a, const char* b);
size_t __cdecl strlen(const char* text);
int __cdecl wcscmp(const wchar_t* a, const wchar_t* b);
size_t __cdecl wcslen(const wchar_t* text);
int __cdecl _wcsicmp(const wchar_t* a, const wchar_t* b);
void* __cdecl memcpy(void* to, const void* from, size_t size);
void* __cdecl memset(void* to, int value, size_t size);
int __cdecl memcmp(const void* a, const void* b, size_t size);
}

namespace msabi {

// printf-style text to standard output, one WriteFile per call.
void print(const char* format, ...);
void vprint(const char* format, va_list arguments);

// Bounded copies that always terminate.
void copy(char* to, size_t size, const char* from);
void copy(wchar_t* to, size_t size, const wchar_t* from);
void append(wchar_t* to, size_t size, const wchar_t* from);
// UTF-16 to UTF-8, for printing.
const char* narrow(const wchar_t* text, char* buffer, int size);

// The folder of a module (null: the program), ending with a backslash.
void module_folder(HMODULE module, wchar_t* folder, DWORD size);

// GetProcAddress with the entry's pointer type said once, where it is looked up.
template <class Fn>
Fn entry(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

}  // namespace msabi

// Called by the entry points.
void msabi_run_initialisers();
void msabi_run_exit_functions();

int zq_main(int argc, wchar_t** argv);
void zq_dll_attach(HINSTANCE instance);
void zq_dll_detach();
