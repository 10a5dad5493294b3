#pragma once
// Test equipment around the stand-in log library: loads a log.dll by full
// path (so its records survive the binding's unloading) and reads it back.

#include <windows.h>

#include <string>
#include <vector>

#include "win32/owners.h"
#include "standins/log/log_test_api.h"
#include "support/standin_entries.h"

namespace logtest {

// The folder of the test program, ending with a backslash.
inline std::wstring exe_folder() {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring path(buffer.data(), n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

inline std::wstring module_path(HMODULE module) {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), n);
}

inline std::wstring lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(::towlower(c));
    return text;
}

class standin_log {
public:
    explicit standin_log(const std::wstring& path = exe_folder() + L"log.dll")
        : module_(::LoadLibraryW(path.c_str())), entries_(module_.get()) {}

    bool loaded() const {
        return module_ && entries_.record_count && entries_.get_record && entries_.clear && entries_.get_counters &&
               entries_.get_events;
    }
    HMODULE module() const { return module_.get(); }
    void unload() { module_.reset(); }

    int count() const { return entries_.record_count(); }
    std::vector<LogTestRecord> records() const {
        std::vector<LogTestRecord> all(static_cast<std::size_t>(entries_.record_count()));
        for (std::size_t i = 0; i < all.size(); ++i) entries_.get_record(static_cast<std::int32_t>(i), &all[i]);
        return all;
    }
    LogTestCounters counters() const {
        LogTestCounters c{};
        entries_.get_counters(&c);
        return c;
    }
    std::string events() const {
        std::string text(static_cast<std::size_t>(entries_.get_events(nullptr, 0)) + 1, '\0');
        entries_.get_events(&text[0], static_cast<std::int32_t>(text.size()));
        text.pop_back();
        return text;
    }
    void clear() const { entries_.clear(); }
    void set_enabled(bool enabled) const { entries_.set_enabled(enabled); }
    void reset_enabled() const { entries_.reset_enabled(); }

private:
    win32::module_handle module_;  // declared first: the entries point into it
    standin::log_entries entries_;
};

// What log.dll told the program's LogTestEventSink (event_sink.cpp).
std::string sink_events();
void clear_sink_events();
// Those of them that came while the binding's spin lock was free.
std::string sink_events_outside_the_lock();

}  // namespace logtest
