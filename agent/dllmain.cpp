#include <windows.h>

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
// libstdc++'s release of its emergency exception pool. This library links
// libstdc++ statically, so the pool (73 KB on the C runtime's heap, taken
// at load) is this library's own, and nothing else ever frees it.
void __freeres() noexcept;  // NOLINT(bugprone-reserved-identifier): libstdc++'s own name
}  // namespace __gnu_cxx
#endif

// The factory is set up by static initialisation. On FreeLibrary (not at
// process exit) the runtime's exception pool is given back: a host that
// loads and unloads this library would otherwise lose it every time.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
#if defined(__GLIBCXX__)
    if (reason == DLL_PROCESS_DETACH && !reserved) __gnu_cxx::__freeres();
#else
    (void)reason;
    (void)reserved;
#endif
    return TRUE;
}
