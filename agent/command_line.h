#pragma once
// The optimizer wizard's command line and this library's folder.

#include <cstddef>
#include <string>

namespace agent {

struct optimizer_request;

// "--name=value " for each present value, in the wizard's fixed order
// (the order of request_texts, then of request_numbers); empty text when none is
// present.
std::wstring make_command_line(const optimizer_request& request);

// Units of the line a process is started with for this command line: the
// quoted wizard path, the separator and the options, with the terminating NUL.
std::size_t process_command_line_units(const std::wstring& wizard_path, const std::wstring& command_line) noexcept;

// The option ("name", "user_name", ...) whose value makes the command line
// mean something else, in the ANSI code page, to a wizard that reads
// GetCommandLineA (knowing the code page's lead bytes or byte by byte) than
// to one that reads the wide line, or null when there is none. Such a value
// would give that wizard options of the sender's choosing.
const wchar_t* option_forged_in_ansi(const optimizer_request& request);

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

// The folder of the module this code is linked into, ending with a
// backslash (win32::module_folder), or "**?|badpath" when it cannot be had:
// a text that names no folder, so the wizard path made from it names no file.
std::wstring get_module_folder();

}  // namespace agent
