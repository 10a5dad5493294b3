// The entry point of a Microsoft-ABI peer library.
#include "msabi_runtime.h"

extern "C" BOOL WINAPI zq_dll_entry(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        msabi_run_initialisers();
        zq_dll_attach(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        zq_dll_detach();
        msabi_run_exit_functions();
    }
    return TRUE;
}
