#pragma once
// The optimizer wizard's command line and this library's folder.

#include <windows.h>

#include <cstdint>
#include <string>

namespace agent {

// The request's values, as the launch receives them; null or empty texts
// and a timestamp of 0 are absent.
struct optimizer_options {
    const wchar_t* type = nullptr;
    const wchar_t* sevents = nullptr;
    const wchar_t* cevents = nullptr;
    const wchar_t* source = nullptr;
    const wchar_t* name = nullptr;
    const wchar_t* id = nullptr;
    const wchar_t* params_b64 = nullptr;
    std::int64_t timestamp = 0;
    const wchar_t* user_name = nullptr;
};

// "--name=value " for each present value, in the wizard's fixed order
// (type, sevents, cevents, source, name, id, user_name, params.b64,
// timestamp); empty text when none is present.
std::wstring make_command_line(const optimizer_options& options);

// The most units a process's command line may have, its terminating NUL
// included: CreateProcess refuses more and Wine cuts the rest off silently.
constexpr std::size_t max_process_command_line_units = 32767;

// The largest optimizer request that can still give a command line within
// that limit: eight counted strings of at most one command line's units
// (plus the NUL a writer may count) and the timestamp. Anything longer is
// refused before it is copied, so no request costs more than this.
constexpr std::int32_t max_request_bytes = 8 * (4 + 2 * 32768) + 8;

// Units of the line a process is started with for this command line: the
// quoted wizard path, the separator and the options, with the terminating NUL.
std::size_t process_command_line_units(const std::wstring& wizard_path, const std::wstring& command_line) noexcept;

// The option ("name", "user_name", ...) whose value makes the command line
// mean something else, in the ANSI code page, to a wizard that reads
// GetCommandLineA (knowing the code page's lead bytes or byte by byte) than
// to one that reads the wide line, or null when there is none. Such a value
// would give that wizard options of the sender's choosing.
const wchar_t* option_forged_in_ansi(const optimizer_options& options);

// Request text as it may go into a record: at most 256 units, then "..."
// and the full length, with control characters written as \uXXXX so that
// no request can add lines of its own to the log.
std::wstring text_for_log(const std::wstring& text);

// Initialises COM apartment-threaded for the shell's call on a thread that
// has no apartment yet, and undoes exactly that; an apartment the thread
// already has is left alone.
class shell_apartment {
public:
    shell_apartment() noexcept;
    ~shell_apartment();
    shell_apartment(const shell_apartment&) = delete;
    shell_apartment& operator=(const shell_apartment&) = delete;
    bool initialized() const noexcept { return initialized_; }

private:
    bool initialized_ = false;
};

// One option as a single argument of the Windows argument rules: left as it
// is when it holds no blank, tab, newline, vertical tab or double quote,
// otherwise quoted, with its quotes and the backslashes before them escaped.
std::wstring quote_argument(const std::wstring& argument);

// What this library's folder is, given GetModuleFileNameW's answer: the path
// up to and including its last backslash, the whole path when it has none,
// and "**?|badpath" when the call failed (0) or filled the buffer (0x7fff).
std::wstring module_folder_from(const wchar_t* path, DWORD result);

// The folder of the module this code is linked into, ending with a
// backslash, or "**?|badpath".
std::wstring get_module_folder();

}  // namespace agent
