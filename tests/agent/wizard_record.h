#pragma once
// Reads what the stand-in wizard recorded: one block per start.

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace wizard {

struct Start {
    std::wstring command_line;
    std::wstring current_directory;
    unsigned code_page = 0;           // the wizard's GetACP
    std::wstring ansi_command_line;   // GetCommandLineA, read in the ANSI code page
    std::vector<std::wstring> crt;    // argv as msvcrt split it, program first
    std::vector<std::wstring> crt_ansi;  // narrow argv as msvcrt split the ANSI line
    std::vector<std::wstring> crt_bytes;  // the ANSI line split byte by byte, knowing no lead bytes
    std::vector<std::wstring> shell;  // as CommandLineToArgvW split it
};

inline std::wstring from_utf8(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

inline std::vector<Start> parse(const std::wstring& text) {
    std::vector<Start> starts;
    Start current;
    std::wistringstream lines(text);
    std::wstring line;
    while (std::getline(lines, line)) {
        if (line.rfind(L"cmdline=", 0) == 0) {
            current = Start{};
            current.command_line = line.substr(8);
        } else if (line.rfind(L"cwd=", 0) == 0) {
            current.current_directory = line.substr(4);
        } else if (line.rfind(L"ansi=", 0) == 0) {
            current.ansi_command_line = line.substr(5);
        } else if (line.rfind(L"acp=", 0) == 0) {
            current.code_page = static_cast<unsigned>(std::wcstoul(line.c_str() + 4, nullptr, 10));
        } else if (line.rfind(L"crtb[", 0) == 0) {
            current.crt_bytes.push_back(line.substr(line.find(L"]=") + 2));
        } else if (line.rfind(L"crta[", 0) == 0) {
            current.crt_ansi.push_back(line.substr(line.find(L"]=") + 2));
        } else if (line.rfind(L"crt[", 0) == 0) {
            current.crt.push_back(line.substr(line.find(L"]=") + 2));
        } else if (line.rfind(L"shell[", 0) == 0) {
            current.shell.push_back(line.substr(line.find(L"]=") + 2));
        } else if (line == L"end") {
            starts.push_back(current);
        }
    }
    return starts;
}

// The record file's blocks once it holds at least count of them, or what
// it holds when the time-out ends.
inline std::vector<Start> wait_for(const std::wstring& path, std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::vector<Start> starts;
    for (;;) {
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            std::string bytes;
            char buffer[4096];
            DWORD read = 0;
            while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
            ::CloseHandle(file);
            starts = parse(from_utf8(bytes));
        }
        if (starts.size() >= count || std::chrono::steady_clock::now() >= until) return starts;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace wizard
