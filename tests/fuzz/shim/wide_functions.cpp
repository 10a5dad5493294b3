// The C library's wide functions for 16-bit wchar_t: the C++ library's
// wide strings call them, and the system's (and the sanitizers'
// interceptors) count 32-bit units. Defined here, they are the ones linked.

#include <cstddef>

extern "C" {

std::size_t wcslen(const wchar_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

wchar_t* wmemcpy(wchar_t* to, const wchar_t* from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    return to;
}

wchar_t* wmemmove(wchar_t* to, const wchar_t* from, std::size_t n) {
    if (to < from)
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    else
        for (std::size_t i = n; i-- > 0;) to[i] = from[i];
    return to;
}

wchar_t* wmemset(wchar_t* to, wchar_t unit, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = unit;
    return to;
}

int wmemcmp(const wchar_t* a, const wchar_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

wchar_t* wmemchr(const wchar_t* s, wchar_t unit, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] == unit) return const_cast<wchar_t*>(s + i);
    return nullptr;
}

}  // extern "C"
