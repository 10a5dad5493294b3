#pragma once
// The host's side for the concurrency and soak programs: tandrelagent.dll
// loaded as the host loads it and driven through its exports and the raw
// IUserProcessImplementation table (0 GetInterface, 1 destructor,
// 2 OnStarting, 3 OnStopping, 4 OnCrash, 5 OnEndSession), with the stand-in
// framework beside it making the plug-in. The log binding is watched
// through the stand-in log's event sink, which this program exports, so its
// calls are seen even after log.dll has gone.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_model.h"
#include "standins/msgbus/msgbus_test_api.h"

namespace host {

// Counts of the stand-in log's binding calls and of its loading.
struct log_events {
    long attach = 0, detach = 0, init = 0, deinit = 0, uninit = 0, remove = 0;
};
log_events log_events_now();

class agent_library {
public:
    explicit agent_library(const std::wstring& folder);
    ~agent_library();
    agent_library(const agent_library&) = delete;
    agent_library& operator=(const agent_library&) = delete;

    bool loaded() const { return create_ && destroy_; }
    void* create() const;
    void destroy(void* object) const;

    static std::int32_t on_starting(void* object);
    static void on_stopping(void* object);

private:
    HMODULE module_ = nullptr;
    void* (*create_)() = nullptr;
    void (*destroy_)(void*) = nullptr;
};

// The kinds of request the host-side programs post, and what each must get.
enum class request_kind { own_user, no_data, other_user };
MsgbusTestAction make_action(request_kind kind, const std::vector<unsigned char>& own_request,
                             const std::vector<unsigned char>& other_request);
// Empty when the outcome is right for the kind; a delivered request must be
// answered in full or, for another user, not at all.
std::string check_outcome(request_kind kind, const MsgbusTestOutcome& outcome);

// A well-formed request for user.
std::vector<unsigned char> request_for(const std::wstring& user);

// Posts synchronously until the plug-in is subscribed (the framework thread
// starts it after OnStarting returned); false when it never was.
bool wait_for_subscriber(MsgbusTestPost_fn post, const std::vector<unsigned char>& own_request, DWORD timeout_ms);

}  // namespace host
