#include "agent/user_name.h"

#include <utility>

#include "logging/log_record.h"
#include "win32/owners.h"

namespace UserNameUtils {

namespace {

constexpr const wchar_t* function_name = L"UserNameUtils::GetUserNameForTL";
constexpr int name_sam_compatible = 2;
using GetUserNameExW_fn = BOOLEAN(WINAPI*)(int name_format, wchar_t* name, ULONG* size);

// Like _wcsicmp in the C locale: only A to Z fold.
bool equal_ignoring_ascii_case(const std::wstring& a, const std::wstring& b) noexcept {
    if (a.size() != b.size()) return false;
    auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// secur32.dll of the system folder, or null (with the error set) when that
// folder cannot be had or the library cannot be loaded from it.
HMODULE load_system_secur32() noexcept {
    constexpr wchar_t file[] = L"\\secur32.dll";
    wchar_t path[MAX_PATH + sizeof file / sizeof file[0]] = {};
    const UINT units = ::GetSystemDirectoryW(path, MAX_PATH);
    if (units == 0 || units >= MAX_PATH) return nullptr;
    for (std::size_t i = 0; i < sizeof file / sizeof file[0]; ++i) path[units + i] = file[i];
    return ::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

bool user_name_from(const wchar_t* account_name, const wchar_t* computer_name, DWORD computer_error,
                    std::wstring& result) {
    const std::wstring account = account_name ? account_name : L"";
    ZQ_LOG(logging::level_trace, function_name, L"wzDomainNameAndUserName=%s", account.c_str());

    // Split as wcstok_s does with the single delimiter "\": leading
    // backslashes are skipped, the first token is the domain, and all that
    // follows the backslash after it is the user.
    std::wstring domain;
    std::wstring user;
    const std::size_t start = account.find_first_not_of(L'\\');
    if (start != std::wstring::npos) {
        const std::size_t end = account.find(L'\\', start);
        domain = account.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (end != std::wstring::npos) user = account.substr(end + 1);
        if (user.empty()) {
            user = domain;
        } else {
            ZQ_LOG(logging::level_info, function_name, L"domainName = %s", domain.c_str());
        }
    }
    if (!user.empty()) ZQ_LOG(logging::level_info, function_name, L"userName = %s", user.c_str());

    // Cutting a part to its field would make a different, shorter name that
    // could match another user's request.
    if (domain.size() >= domain_size || user.size() >= user_size) {
        ZQ_LOG(logging::level_error, function_name, L"Account name part too long: domain %d units, user %d units",
               static_cast<int>(domain.size()), static_cast<int>(user.size()));
        return false;
    }

    if (!computer_name) {
        ZQ_LOG(logging::level_error, function_name, L"GetComputerNameW failed with error %lu", computer_error);
        return false;
    }
    const std::wstring computer = computer_name;
    if (equal_ignoring_ascii_case(computer, domain)) {
        ZQ_LOG(logging::level_trace, function_name,
               L"The computer name [%s] is identical to the domain name [%s]. Removing domain name...",
               computer.c_str(), domain.c_str());
        domain.clear();
    }

    std::wstring name = user;
    if (!domain.empty()) name += L"." + domain;
    result = std::move(name);
    return !result.empty();
}

bool GetUserNameForTL(std::wstring& result) {
    // By its full path in the system folder: not a known DLL, so by bare
    // name the host's own folder would come first, and even with the search
    // limited to System32 a loaded module of that base name from anywhere
    // would be the one asked.
    win32::module_handle security{load_system_secur32()};
    if (!security) {
        ZQ_LOG(logging::level_trace, function_name, L"Fail 1: secur32.dll");
        return false;
    }
    auto get_user_name = win32::get_proc<GetUserNameExW_fn>(security.get(), "GetUserNameExW");
    if (!get_user_name) {
        ZQ_LOG(logging::level_trace, function_name, L"Fail 2: pfnGetUserNameExW");
        return false;
    }
    wchar_t account[account_name_size] = {};
    ULONG account_units = account_name_size;
    if (!get_user_name(name_sam_compatible, account, &account_units)) {
        const DWORD error = ::GetLastError();
        ZQ_LOG(logging::level_trace, function_name, L"Fail 2: pfnGetUserNameExW call failed error %lu",
               static_cast<unsigned long>(error));
        return false;
    }
    account[account_name_size - 1] = L'\0';

    wchar_t computer[computer_name_size] = {};
    DWORD computer_units = computer_name_size;
    const bool have_computer = ::GetComputerNameW(computer, &computer_units) != FALSE;
    const DWORD computer_error = have_computer ? ERROR_SUCCESS : ::GetLastError();
    return user_name_from(account, have_computer ? computer : nullptr, computer_error, result);
}

}  // namespace UserNameUtils
