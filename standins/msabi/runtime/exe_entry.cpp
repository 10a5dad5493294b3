// The entry point of a Microsoft-ABI peer program.
#include "msabi_runtime.h"

#include <shellapi.h>

extern "C" void zq_exe_entry() {
    msabi_run_initialisers();
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const int status = zq_main(argc, argv);
    ::LocalFree(argv);
    msabi_run_exit_functions();
    ::ExitProcess(static_cast<UINT>(status));
}
