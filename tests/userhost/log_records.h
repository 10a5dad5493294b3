#pragma once
// Reads back the records the stand-in log library beside the test kept.
// The test holds log.dll itself, so the records outlive the product's binding.

#include <windows.h>

#include <string>
#include <vector>

#include "standins/log/log_test_api.h"
#include "support/standin_entries.h"

namespace testlog {

struct Record {
    int level;
    DWORD thread_id;
    std::wstring function, text;
};

class Records {
public:
    Records() : library_(::LoadLibraryW(L"log.dll")), entries_(library_.get()) {
        count_ = entries_.record_count;
        get_ = entries_.get_record;
        clear_ = entries_.clear;
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    bool ready() const { return count_ && get_ && clear_; }
    void clear() { clear_(); }
    std::vector<Record> all() {
        std::vector<Record> out;
        static LogTestRecord record;
        for (int i = 0, n = count_(); i < n; ++i)
            if (get_(i, &record)) out.push_back({record.level, record.thread_id, record.function, record.text});
        return out;
    }
    // Index of the first record with this function whose text is text (or,
    // with prefix, begins with it), at or after from; -1 when there is none.
    int find(const std::wstring& function, const std::wstring& text, int from = 0, bool prefix = false) {
        const auto records = all();
        for (int i = from; i < static_cast<int>(records.size()); ++i)
            if (records[i].function == function &&
                (prefix ? records[i].text.compare(0, text.size(), text) == 0 : records[i].text == text))
                return i;
        return -1;
    }
    int count_level(int level) {
        int n = 0;
        for (const auto& r : all()) n += r.level == level;
        return n;
    }

private:
    win32::module_handle library_;  // first: the entries point into it
    standin::log_entries entries_;
    LogTestRecordCount_fn count_ = nullptr;
    LogTestGetRecord_fn get_ = nullptr;
    LogTestClear_fn clear_ = nullptr;
};

}  // namespace testlog
