#pragma once
// Reads back the records the stand-in log.dll beside the test program kept.
// Holding a log reference keeps logging on and the library bound.

#include <windows.h>

#include <string>
#include <vector>

#include "logging/log_dll.h"
#include "standins/log/log_test_api.h"
#include "support/standin_entries.h"

namespace probe {

class Log {
public:
    Log() : reference_(logging::log_reference::take_now), entries_(::GetModuleHandleW(L"log.dll")) {
        count_ = entries_.record_count;
        get_ = entries_.get_record;
        clear_ = entries_.clear;
        clear();
    }
    bool ready() const { return count_ && get_ && clear_; }
    void clear() {
        if (clear_) clear_();
    }

    // Every record but the trace scopes' entry and exit records.
    std::vector<LogTestRecord> records() const {
        std::vector<LogTestRecord> out;
        if (!ready()) return out;
        const std::int32_t n = count_();
        for (std::int32_t i = 0; i < n; ++i) {
            LogTestRecord r{};
            if (!get_(i, &r)) continue;
            const std::wstring format = r.format;
            if (format == L"-> %s" || format == L"<- %s [%d]") continue;
            out.push_back(r);
        }
        return out;
    }
    // "level function: text" of each such record, in order.
    std::vector<std::wstring> lines() const {
        std::vector<std::wstring> out;
        for (const auto& r : records())
            out.push_back(std::to_wstring(r.level) + L" " + r.function + L": " + r.text);
        return out;
    }
    // Names of trace scopes entered, in order.
    std::vector<std::wstring> scopes() const {
        std::vector<std::wstring> out;
        if (!ready()) return out;
        const std::int32_t n = count_();
        for (std::int32_t i = 0; i < n; ++i) {
            LogTestRecord r{};
            if (get_(i, &r) && std::wstring(r.format) == L"-> %s") out.push_back(r.function);
        }
        return out;
    }

private:
    logging::log_reference reference_;  // first: log.dll is bound before its entries are looked up
    standin::log_entries entries_;
    LogTestRecordCount_fn count_ = nullptr;
    LogTestGetRecord_fn get_ = nullptr;
    LogTestClear_fn clear_ = nullptr;
};

}  // namespace probe
