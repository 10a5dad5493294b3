#pragma once
// A concrete user process over the reusable base, recording on which thread
// each hook ran and in which order.

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "userhost/user_process_with_framework.h"

namespace testprocess {

struct Hook {
    std::string name;
    DWORD thread_id;
};

class TestProcess final : public zquserhost::UserProcessWithFramework {
public:
    explicit TestProcess(const wchar_t* xml = L"\\settings\\userprocesses\\plugins\\test_plugins.xml") : xml_(xml) {
        // Manual reset and initially unsignalled, so once the hook has run, every later
        // wait_initialized succeeds too.
        initialized_.create(true, false, nullptr);
    }
    ZQ_DEFINE_DESTRUCTOR_SLOT(TestProcess)

    std::vector<Hook> hooks() {
        std::lock_guard<std::mutex> hold(lock_);
        return hooks_;
    }
    std::string hook_names() {
        std::string out;
        for (const auto& h : hooks()) out += h.name + ";";
        return out;
    }
    // Bounded: false when the framework thread did not get there in time.
    bool wait_initialized(DWORD ms) { return ::WaitForSingleObject(initialized_.get(), ms) == WAIT_OBJECT_0; }
    const std::wstring& folder() const { return module_folder; }
    fwktools::CFramework& framework_object() { return framework; }
    // For a test's own recorders: an event among the hooks, in their order.
    void note(const char* name) {
        std::lock_guard<std::mutex> hold(lock_);
        hooks_.push_back({name, ::GetCurrentThreadId()});
    }

    HANDLE created_entered = nullptr;  // set once a start has created "ServMain"
    HANDLE created_gate = nullptr;     // that start goes on once it is set

protected:
    void on_framework_created() override {
        note("created");
        // Holds a start in the middle, for a test of what overlaps it.
        if (created_entered) ::SetEvent(created_entered);
        if (created_gate) ::WaitForSingleObject(created_gate, 10000);
    }
    void on_framework_initialized() override {
        note("initialized");
        initialized_.set();
    }
    void on_framework_uninitializing() override { note("uninitializing"); }
    void on_framework_thread_stopped() override { note("stopped"); }
    const wchar_t* get_plugins_xml_path() override { return xml_; }

private:
    const wchar_t* xml_;
    std::mutex lock_;
    std::vector<Hook> hooks_;
    Win32Event initialized_;
};

}  // namespace testprocess
