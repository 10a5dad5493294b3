#pragma once
// COM's apartment calls, for the shell's apartment, which no fuzzed path
// reaches: they answer as on a thread that needs nothing done.

#include <windows.h>

using APTTYPE = int;
using APTTYPEQUALIFIER = int;
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)

inline HRESULT CoGetApartmentType(APTTYPE*, APTTYPEQUALIFIER*) { return 0; }
inline HRESULT CoInitializeEx(void*, DWORD) { return 0; }
inline void CoUninitialize() {}
