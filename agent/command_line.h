#pragma once
// The optimizer wizard's command line and this library's folder.

#include <cstddef>
#include <string>
#include <vector>

namespace agent {

struct optimizer_request;

// "--name=value " for each present value, in the wizard's fixed order
// (the order of request_texts, then of request_numbers); empty text when none is
// present.
std::wstring make_command_line(const optimizer_request& request);

// Units of the line a process is started with for this command line: the
// quoted wizard path, the separator and the options, with the terminating NUL.
std::size_t process_command_line_units(const std::wstring& wizard_path, const std::wstring& command_line) noexcept;

// The ANSI code pages the wizard may convert its line with: the system's,
// which a program without a code page in its manifest is given, then this
// host's own where its manifest chose another (UTF-8, for example).
std::vector<unsigned> wizard_code_pages();

// The option ("name", "user_name", ...) whose value makes the command line
// mean something else, in one of the code pages, to a wizard that reads
// GetCommandLineA (knowing the code page's lead bytes or byte by byte) than
// to one that reads the wide line, or null when there is none. Such a value
// would give that wizard options of the sender's choosing; the code pages
// are those of wizard_code_pages.
const wchar_t* option_forged_in_ansi(const optimizer_request& request, const std::vector<unsigned>& code_pages);

// Whether the wizard's path, quoted as the first part of the line, gets a
// quote of its own in one of the code pages: the program name would end
// there and the rest of the folder would become options.
bool path_forged_in_ansi(const std::wstring& wizard_path, const std::vector<unsigned>& code_pages);

// The bytes of the longest ANSI form of the line a process is started with
// (the quoted wizard path, the separator, the options and the NUL) among the
// code pages and UTF-8, which a wizard's own manifest may choose; the code
// page that gives it is stored in longest_in.
std::size_t process_command_line_ansi_bytes(const std::wstring& wizard_path, const std::wstring& command_line,
                                            const std::vector<unsigned>& code_pages, unsigned& longest_in);

// Request text as it may go into a record: at most 256 units, then "..."
// and the full length, with control characters written as \uXXXX so that
// no request can add lines of its own to the log, and so are the format
// characters (bidi controls, invisible ones, tags) and unpaired surrogates,
// so that a viewer shows what the record holds.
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
