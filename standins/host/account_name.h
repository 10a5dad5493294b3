#pragma once
// This account's name in the form requests carry: user, or user.DOMAIN
// when the domain is not this computer. Asked of secur32.dll as the agent
// asks it, by the stand-in host and by the benchmark that plays one.

#include <windows.h>

#include <cwchar>
#include <string>

inline std::wstring own_user_name() {
    std::wstring result;
    HMODULE secur32 = ::LoadLibraryW(L"secur32.dll");
    if (!secur32) return result;
    using get_fn = BOOLEAN(WINAPI*)(int, wchar_t*, ULONG*);
    auto get = reinterpret_cast<get_fn>(reinterpret_cast<void*>(::GetProcAddress(secur32, "GetUserNameExW")));
    wchar_t account[274] = {};
    ULONG size = 274;
    if (get && get(2, account, &size)) {
        std::wstring text(account);
        std::size_t start = text.find_first_not_of(L'\\');
        std::wstring domain, user;
        if (start != std::wstring::npos) {
            const std::size_t slash = text.find(L'\\', start);
            domain = text.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
            user = slash == std::wstring::npos ? std::wstring() : text.substr(slash + 1);
            if (user.empty()) user = domain;
        }
        wchar_t computer[16] = {};
        DWORD computer_size = 16;
        if (::GetComputerNameW(computer, &computer_size) && _wcsicmp(computer, domain.c_str()) == 0) domain.clear();
        result = user.empty() ? user : (domain.empty() ? user : user + L"." + domain);
    }
    ::FreeLibrary(secur32);
    return result;
}
