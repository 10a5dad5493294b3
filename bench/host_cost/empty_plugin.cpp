// The host-cost baseline: a plug-in DLL with the agent's four exports whose
// user-process object does nothing but run one thread of its own from
// OnStarting until OnStopping or OnEndSession.
#include <windows.h>

#include <cstdint>

#include "userhost/host_interfaces.h"

namespace {

DWORD WINAPI wait_for_stop(void* stop) {
    ::WaitForSingleObject(static_cast<HANDLE>(stop), INFINITE);
    return 0;
}

class empty_process final : public IUserProcessImplementation {
public:
    ZQ_DEFINE_DESTRUCTOR_SLOT(empty_process)
    ~empty_process() {
        stop_thread();
        if (stop_) ::CloseHandle(stop_);
    }
    void* GetInterface(InterfaceId) override { return nullptr; }
    std::int32_t OnStarting() override {
        if (!stop_) stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!stop_) return static_cast<std::int32_t>(::GetLastError());
        ::ResetEvent(stop_);
        if (!thread_) thread_ = ::CreateThread(nullptr, 0, &wait_for_stop, stop_, 0, nullptr);
        return thread_ ? 0 : static_cast<std::int32_t>(::GetLastError());
    }
    void OnStopping() override { stop_thread(); }
    void OnCrash() override {}
    void OnEndSession() override { stop_thread(); }

private:
    void stop_thread() {
        if (!thread_) return;
        ::SetEvent(stop_);
        ::WaitForSingleObject(thread_, INFINITE);
        ::CloseHandle(thread_);
        thread_ = nullptr;
    }
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
};

}  // namespace

extern "C" {
__declspec(dllexport) IUserProcessImplementation* CreateUserProcessImplementation() { return new empty_process; }
__declspec(dllexport) void DestroyUserProcessImplementation(IUserProcessImplementation* object) {
    delete static_cast<empty_process*>(object);
}
// It makes no component objects.
__declspec(dllexport) std::int32_t ZqCreateObject(const wchar_t*, InterfaceId, void** result) {
    if (result) *result = nullptr;
    return static_cast<std::int32_t>(E_NOINTERFACE);
}
__declspec(dllexport) void ZqDestroyObject(const wchar_t*, void*) {}
}
