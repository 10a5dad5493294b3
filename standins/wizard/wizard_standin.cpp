// A stand-in for the optimizer wizard: appends what it was started with to
// a record file and prints its arguments.
//
// Record file: %ZQ_WIZARD_RECORD%, default zqtpwiz_record.txt beside this
// program. UTF-8, one block per start, written at once:
//   cmdline=<the command line, as GetCommandLineW gives it>
//   cwd=<the current directory>
//   acp=<the ANSI code page this program runs under>
//   ansi=<the command line as GetCommandLineA gives it, read in the ANSI code page>
//   crt[0]=<argument 0 as the Microsoft C runtime (msvcrt) splits it>
//   ...
//   crta[0]=<argument 0 of a narrow main: the ANSI line split by the Microsoft C runtime's rules>
//   ...
//   crtb[0]=<the same split by a runtime that knows no lead bytes, byte by byte>
//   ...
//   shell[0]=<argument 0 as CommandLineToArgvW splits it>
//   ...
//   end
// Values are written as they are; one holding a line break spans lines.

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

struct startup_info {
    int new_mode;
};
using wgetmainargs_fn = int(__cdecl*)(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                                      startup_info* info);

// Narrow text as the wizard's own ANSI code page reads it.
std::wstring from_ansi(const char* text) {
    const int units = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 1) return std::wstring();
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], units);
    out.resize(static_cast<std::size_t>(units - 1));
    return out;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

std::wstring record_path() {
    std::wstring buffer(32768, L'\0');
    DWORD n = ::GetEnvironmentVariableW(L"ZQ_WIZARD_RECORD", &buffer[0], 32768);
    if (n > 0 && n < 32768) return buffer.substr(0, n);
    n = ::GetModuleFileNameW(nullptr, &buffer[0], 32768);
    buffer.resize(n);
    const std::size_t slash = buffer.find_last_of(L'\\');
    buffer.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return buffer + L"zqtpwiz_record.txt";
}

// The split of msvcrt.dll itself, whatever runtime this program was linked with.
void add_crt_arguments(std::wstring& block) {
    HMODULE msvcrt = ::LoadLibraryW(L"msvcrt.dll");
    auto get_args = msvcrt ? reinterpret_cast<wgetmainargs_fn>(
                                 reinterpret_cast<void*>(::GetProcAddress(msvcrt, "__wgetmainargs")))
                           : nullptr;
    int argc = 0;
    wchar_t** argv = nullptr;
    wchar_t** env = nullptr;
    startup_info info{0};
    if (!get_args || get_args(&argc, &argv, &env, 0, &info) != 0 || !argv) {
        block += L"crt_error=unavailable\n";
        return;
    }
    for (int i = 0; i < argc; ++i) block += L"crt[" + std::to_wstring(i) + L"]=" + argv[i] + L"\n";
}

// What a wizard with a narrow main sees: GetCommandLineA split by the
// Microsoft C runtime's rules for it. Split here, since Wine's msvcrt makes
// its narrow argv from its wide split and would hide what a real one does.
// A runtime that knows the code page's lead bytes takes a lead byte and the
// byte after it as one character; one that does not (a port's own
// splitter, a runtime built for single-byte code pages) reads every byte
// alone, so a second byte 0x5C is a backslash to it.
std::vector<std::string> split_like_crt(const char* p, bool knows_lead_bytes) {
    std::vector<std::string> argv;
    std::string arg;
    bool in_quotes = false;
    auto copy = [&](const char*& at) {
        arg.push_back(*at);
        if (knows_lead_bytes && ::IsDBCSLeadByte(static_cast<BYTE>(*at)) && at[1]) arg.push_back(*++at);
        ++at;
    };
    // The program name: quotes toggle, backslashes are plain.
    while (*p && (in_quotes || (*p != ' ' && *p != '\t'))) {
        if (*p == '"') {
            in_quotes = !in_quotes;
            ++p;
        } else {
            copy(p);
        }
    }
    argv.push_back(arg);
    in_quotes = false;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        arg.clear();
        for (;;) {
            bool copy_char = true;
            std::size_t slashes = 0;
            while (*p == '\\') {
                ++p;
                ++slashes;
            }
            if (*p == '"') {
                if (slashes % 2 == 0) {
                    if (in_quotes && p[1] == '"') {
                        ++p;  // "" inside quotes is one literal quote
                    } else {
                        copy_char = false;
                        in_quotes = !in_quotes;
                    }
                }
                slashes /= 2;
            }
            arg.append(slashes, '\\');
            if (!*p || (!in_quotes && (*p == ' ' || *p == '\t'))) break;
            if (copy_char) {
                copy(p);
            } else {
                ++p;
            }
        }
        argv.push_back(arg);
    }
    return argv;
}

void add_ansi_crt_arguments(std::wstring& block, bool knows_lead_bytes, const wchar_t* key) {
    const std::vector<std::string> argv = split_like_crt(::GetCommandLineA(), knows_lead_bytes);
    for (std::size_t i = 0; i < argv.size(); ++i)
        block += key + (L"[" + std::to_wstring(i) + L"]=") + from_ansi(argv[i].c_str()) + L"\n";
}

void add_shell_arguments(std::wstring& block) {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv) {
        block += L"shell_error=" + std::to_wstring(::GetLastError()) + L"\n";
        return;
    }
    for (int i = 0; i < argc; ++i) block += L"shell[" + std::to_wstring(i) + L"]=" + argv[i] + L"\n";
    ::LocalFree(argv);
}

void write_all(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE && !bytes.empty())
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int main() {
    std::wstring block = L"cmdline=";
    block += ::GetCommandLineW();
    block += L"\n";
    std::wstring folder(32768, L'\0');
    folder.resize(::GetCurrentDirectoryW(32768, &folder[0]));
    block += L"cwd=" + folder + L"\n";
    block += L"acp=" + std::to_wstring(::GetACP()) + L"\n";
    block += L"ansi=" + from_ansi(::GetCommandLineA()) + L"\n";
    add_crt_arguments(block);
    add_ansi_crt_arguments(block, true, L"crta");
    add_ansi_crt_arguments(block, false, L"crtb");
    add_shell_arguments(block);
    block += L"end\n";
    const std::string bytes = utf8(block);

    // Appended in one write, so that wizards started together do not interleave.
    HANDLE file = ::CreateFileW(record_path().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    write_all(file, bytes);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);

    write_all(::GetStdHandle(STD_OUTPUT_HANDLE), bytes);
    return 0;
}
