#pragma once
// The name of the user this library runs as, in the form action messages
// carry it: "user" for an account of this computer, "user.DOMAIN" otherwise.

#include <windows.h>

#include <string>

namespace UserNameUtils {

// Asks Windows for the SAM-compatible account name and this computer's
// name. On success result holds the name and true is returned; on a failed
// call result is left as it was. An empty name sets result empty and
// returns false.
[[nodiscard]] bool GetUserNameForTL(std::wstring& result);

// The rewriting behind it, on what Windows answered: the account name
// ("DOMAIN\user"), and this computer's name, or null with the error of
// GetComputerNameW when that call failed. Writes the same records.
[[nodiscard]] bool user_name_from(const wchar_t* account_name, const wchar_t* computer_name, DWORD computer_error,
                                  std::wstring& result);

// The field sizes, in UTF-16 units with the terminating zero.
constexpr DWORD account_name_size = 274;
constexpr std::size_t domain_size = 16;
constexpr std::size_t user_size = 257;
constexpr DWORD computer_name_size = 16;

}  // namespace UserNameUtils
