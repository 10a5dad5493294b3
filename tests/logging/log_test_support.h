#pragma once
// Test equipment around the stand-in log library: loads a log.dll by full
// path (so its records survive the binding's unloading) and reads it back.

#include <windows.h>

#include <string>
#include <vector>

#include "logging/win32_owners.h"
#include "standins/log/log_test_api.h"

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
    explicit standin_log(const std::wstring& path = exe_folder() + L"log.dll") : module_(::LoadLibraryW(path.c_str())) {
        if (!module_) return;
        count_ = entry<LogTestRecordCount_fn>("LogTestRecordCount");
        get_ = entry<LogTestGetRecord_fn>("LogTestGetRecord");
        clear_ = entry<LogTestClear_fn>("LogTestClear");
        counters_ = entry<LogTestGetCounters_fn>("LogTestGetCounters");
        events_ = entry<LogTestGetEvents_fn>("LogTestGetEvents");
        set_enabled_ = entry<LogTestSetEnabled_fn>("LogTestSetEnabled");
        reset_enabled_ = entry<LogTestResetEnabled_fn>("LogTestResetEnabled");
    }

    bool loaded() const { return module_ && count_ && get_ && clear_ && counters_ && events_; }
    HMODULE module() const { return module_.get(); }
    void unload() { module_.reset(); }

    int count() const { return count_(); }
    std::vector<LogTestRecord> records() const {
        std::vector<LogTestRecord> all(static_cast<std::size_t>(count_()));
        for (std::size_t i = 0; i < all.size(); ++i) get_(static_cast<std::int32_t>(i), &all[i]);
        return all;
    }
    LogTestCounters counters() const {
        LogTestCounters c{};
        counters_(&c);
        return c;
    }
    std::string events() const {
        std::string text(static_cast<std::size_t>(events_(nullptr, 0)) + 1, '\0');
        events_(&text[0], static_cast<std::int32_t>(text.size()));
        text.pop_back();
        return text;
    }
    void clear() const { clear_(); }
    void set_enabled(bool enabled) const { set_enabled_(enabled); }
    void reset_enabled() const { reset_enabled_(); }

private:
    template <class Fn>
    Fn entry(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module_.get(), name)));
    }

    win32::module_handle module_;
    LogTestRecordCount_fn count_ = nullptr;
    LogTestGetRecord_fn get_ = nullptr;
    LogTestClear_fn clear_ = nullptr;
    LogTestGetCounters_fn counters_ = nullptr;
    LogTestGetEvents_fn events_ = nullptr;
    LogTestSetEnabled_fn set_enabled_ = nullptr;
    LogTestResetEnabled_fn reset_enabled_ = nullptr;
};

// What log.dll told the program's LogTestEventSink (event_sink.cpp).
std::string sink_events();
void clear_sink_events();

}  // namespace logtest
