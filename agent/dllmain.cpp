#include <windows.h>

// The entry point does nothing of its own: the factory is set up by static
// initialisation.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
