// secur32.dll for the tests that need the account name under control:
// GetUserNameExW answers %ZQ_FAKE_ACCOUNT%, and fails with 1332
// (ERROR_NONE_MAPPED) while that is not set.

#include <windows.h>

extern "C" __declspec(dllexport) BOOLEAN WINAPI GetUserNameExW(int format, wchar_t* name, ULONG* size) {
    wchar_t account[1024];
    const DWORD n = ::GetEnvironmentVariableW(L"ZQ_FAKE_ACCOUNT", account, 1024);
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
