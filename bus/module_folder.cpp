#include "bus/module_folder.h"

#include <filesystem>
#include <memory>

#include "logging/win_error.h"

namespace dll {

namespace {
constexpr DWORD name_buffer_size = 32767;

std::wstring query(HMODULE module, std::error_code& error) noexcept {
    try {
        std::wstring buffer(name_buffer_size, L'\0');
        const DWORD result = ::GetModuleFileNameW(module, &buffer[0], name_buffer_size);
        const DWORD last_error = ::GetLastError();
        return folder_from_module_file_name(buffer.c_str(), result, last_error, error);
    } catch (...) {
        error = winapi::make_win32_error(ERROR_NOT_ENOUGH_MEMORY);
        return std::wstring();
    }
}
}  // namespace

std::wstring folder_from_module_file_name(const wchar_t* name, DWORD result, DWORD last_error,
                                          std::error_code& error) noexcept {
    try {
        if (result == 0) {
            error = winapi::make_win32_error(last_error);
            return std::wstring();
        }
        // A full buffer with a last error means the name was cut; with none
        // the name is used as it is.
        if (result >= name_buffer_size && last_error != 0) {
            error = winapi::make_win32_error(last_error);
            return std::wstring();
        }
        std::wstring folder(name, result > name_buffer_size ? name_buffer_size : result);
        const auto slash = folder.find_last_of(L'\\');
        if (slash == std::wstring::npos) {
            error = winapi::make_win32_error(ERROR_GEN_FAILURE);
            return std::wstring();
        }
        folder.resize(slash + 1);
        folder.shrink_to_fit();
        error = std::error_code(0, std::system_category());
        return folder;
    } catch (...) {
        error = winapi::make_win32_error(ERROR_NOT_ENOUGH_MEMORY);
        return std::wstring();
    }
}

std::wstring get_foldername(HMODULE& module, std::error_code& error) noexcept { return query(module, error); }

std::wstring get_foldername(std::error_code& error) noexcept { return query(nullptr, error); }

std::wstring join_path(const std::wstring& folder, const std::wstring& file) {
    return (std::filesystem::path(folder) / std::filesystem::path(file)).wstring();
}

}  // namespace dll
