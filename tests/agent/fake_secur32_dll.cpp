// secur32.dll for the tests that need the account name under control:
// GetUserNameExW answers %ZQ_FAKE_ACCOUNT%, and fails with 1332
// (ERROR_NONE_MAPPED) while that is not set. Built with
// ZQ_PLANTED_ACCOUNT it always answers that account instead: the copy an
// attacker plants beside the host.

#include <windows.h>

extern "C" __declspec(dllexport) BOOLEAN WINAPI GetUserNameExW(int format, wchar_t* name, ULONG* size) {
    wchar_t account[1024];
#ifdef ZQ_PLANTED_ACCOUNT
    const wchar_t planted[] = ZQ_PLANTED_ACCOUNT;
    const DWORD n = sizeof planted / sizeof planted[0] - 1;
    for (DWORD i = 0; i <= n; ++i) account[i] = planted[i];
#else
    const DWORD n = ::GetEnvironmentVariableW(L"ZQ_FAKE_ACCOUNT", account, 1024);
#endif
    if (format != 2 || n == 0 || n >= 1024) {
        ::SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    if (!size || !name || *size < n + 1) {
        if (size) *size = n + 1;
        ::SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    for (DWORD i = 0; i <= n; ++i) name[i] = account[i];
    *size = n;
    return TRUE;
}
