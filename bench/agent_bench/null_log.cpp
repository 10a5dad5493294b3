// A log library whose LogWrite returns at once: what a record costs this
// library up to the log library's door.
#include <windows.h>

#include <cstdarg>
#include <cstdint>

extern "C" __declspec(dllexport) std::int32_t LogWrite(std::uint16_t, const std::int32_t*, HMODULE, const wchar_t*,
                                                       const wchar_t*, va_list) {
    return 0;
}
extern "C" __declspec(dllexport) bool LogIsEnabled() { return true; }
