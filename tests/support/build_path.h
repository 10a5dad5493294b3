#pragma once
// A path of the build tree, given relative to the folder of the running
// program and made whole at run time, so that a test finds its files both
// in the build tree and in the Windows test bundle, which keeps the same
// layout under another root. zq_build_path (tests/CMakeLists.txt) hands
// the relative path in and includes this header.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>

namespace testpaths {

// The whole path, ending with a backslash when the relative one does. The
// text lives as long as the program, as a string literal would, and is
// made once per relative path, so that the heap checks of the tests that
// ask again and again see no growth.
inline const wchar_t* in_build(const wchar_t* relative) {
    static std::mutex lock;
    static std::map<std::wstring, std::wstring> made;
    const std::lock_guard<std::mutex> hold(lock);
    const auto known = made.find(relative);
    if (known != made.end()) return known->second.c_str();
    std::wstring exe(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    exe.resize(n);
    std::wstring joined = exe.substr(0, exe.find_last_of(L'\\') + 1) + relative;
    std::wstring whole(32768, L'\0');
    const DWORD m = ::GetFullPathNameW(joined.c_str(), static_cast<DWORD>(whole.size()), whole.data(), nullptr);
    whole.resize(m == 0 || m >= whole.size() ? 0 : m);
    if (whole.empty()) whole = joined;
    const std::wstring rel = relative;
    const bool folder = !rel.empty() && rel.back() == L'\\';
    while (whole.size() > 3 && whole.back() == L'\\') whole.pop_back();
    if (folder) whole += L'\\';
    whole.shrink_to_fit();
    return made.emplace(rel, std::move(whole)).first->second.c_str();
}

}  // namespace testpaths
