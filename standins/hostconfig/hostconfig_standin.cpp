// A stand-in for the suite's product-configuration library: its
// "productinfo" plug-in answers product values from the environment or a
// small settings file, can be made to fail at each step, and records the
// calls made on it (hostconfig_test_api.h).

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "hostconfig_test_api.h"
#include "../../tests/support/contract.h"

// Builds a DLL that creates plug-in objects through ZqCreateObject and releases them through
// ZqDestroyObject. A created object is handed out as its IPlugin part, and GetInterface leads from
// there to IProductInfo, whose GetValue looks up answers. The entry points log themselves with
// record, which adds to calls and, if the trace variable exists, to the environment; fails decides
// from another variable whether a step reports an error. One mutex guards both calls and the set
// of live objects, so code holding it must not call record. Nothing enforces the order of Init,
// Start, Stop and UnInit; it is only recorded.
#define HOSTCONFIG_EXPORT extern "C" __declspec(dllexport)

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// The tables as this library declares them, from the contract.
struct Id {
    std::uint64_t first;
    std::uint64_t second;
};
bool operator==(const Id& a, const Id& b) { return a.first == b.first && a.second == b.second; }

constexpr Id root_id = contract::id::IZqBaseInterface;
constexpr Id plugin_id = contract::id::IServPlugin;
constexpr Id product_info_id = contract::id::IProductInfo;

// The destructor is protected and not virtual, so it takes no place in the virtual table.
// GetInterface therefore sits at position 0 and a derived interface continues at 1.
struct IBase {
    virtual void* GetInterface(Id id) = 0;

protected:
    ~IBase() = default;
};

struct IPlugin : IBase {
    virtual std::int32_t Init(void* context) = 0;
    virtual void UnInit() = 0;
    virtual std::int32_t Start() = 0;
    virtual void Stop() = 0;

protected:
    ~IPlugin() = default;
};

struct IProductInfo : IBase {
    // These five only hold positions 1 to 5, after GetInterface at 0, so that GetValue lands at 6.
    // Removing or adding one would make callers reach the wrong function.
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    virtual void reserved3() = 0;
    virtual void reserved4() = 0;
    virtual void reserved5() = 0;
    virtual const wchar_t* GetValue(std::int32_t category, const wchar_t* name) = 0;  // 6

protected:
    ~IProductInfo() = default;
};

// Guards calls and live, and keeps the read and rewrite inside trace together when it runs from
// record. It is not recursive: locking it twice on one thread is undefined behaviour.
std::mutex lock;
std::string calls;

void trace(const std::string& text) {
    char current[32768];
    ::SetLastError(0);
    const DWORD n = ::GetEnvironmentVariableA("ZQ_HOSTCONFIG_TRACE", current, sizeof current);
    // Zero is also the length of an existing but empty variable, so only the error code, cleared
    // beforehand, tells that from a missing one. A value too long for the buffer is left as it is.
    if ((n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) || n >= sizeof current) return;
    ::SetEnvironmentVariableA("ZQ_HOSTCONFIG_TRACE", (std::string(current, n) + text).c_str());
}

void record(const std::string& call) noexcept {
    try {
        std::lock_guard<std::mutex> guard(lock);
        calls += call;
        trace(call);
    } catch (...) {
    }
}

// Keeps the low byte of each character, which is exact for ASCII names only. Null gives an empty
// string.
std::string narrow(const wchar_t* text) {
    std::string result;
    for (; text && *text; ++text) result += static_cast<char>(*text);
    return result;
}

// Compares whole words, so "create_null" does not also trigger "create". With "init,start" and the
// step "start", the first piece is 0 to 4 and the second, 5 to 10, matches. The variable is read
// on each call, so a test can change it between steps.
bool fails(const char* step) {
    char value[1024];
    const DWORD n = ::GetEnvironmentVariableA("ZQ_HOSTCONFIG_FAIL", value, sizeof value);
    if (n == 0 || n >= sizeof value) return false;
    const std::string steps(value, n);
    const std::string wanted(step);
    std::size_t begin = 0;
    while (begin <= steps.size()) {
        std::size_t end = steps.find_first_of(",; ", begin);
        if (end == std::string::npos) end = steps.size();
        if (steps.compare(begin, end - begin, wanted) == 0) return true;
        begin = end + 1;
    }
    return false;
}

std::wstring settings_file() {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = ::GetEnvironmentVariableW(L"ZQ_HOSTCONFIG_INI", buffer, MAX_PATH * 4);
    if (n > 0 && n < MAX_PATH * 4) return std::wstring(buffer, n);
    // __ImageBase lies at this DLL's own load address, so the path found is the library's and not
    // that of the host program.
    n = ::GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), buffer, MAX_PATH * 4);
    std::wstring path(buffer, n);
    // Keeps the trailing backslash. With no backslash, npos + 1 wraps to 0 and the path becomes
    // empty.
    path.resize(path.find_last_of(L'\\') + 1);
    return path + L"hostconfig.ini";
}

std::set<void*> live;  // the plug-ins made, by their root pointer

// Both bases bring their own IBase and their own table, so the object has two different interface
// addresses. The IPlugin address is its identity: the root id and the plug-in id both return it,
// and only it is accepted for destruction.
class product_plugin final : public IPlugin, public IProductInfo {
public:
    void* GetInterface(Id id) noexcept override {
        if (id == root_id) {
            record("getinterface:IZqBaseInterface;");
            return static_cast<IPlugin*>(this);
        }
        if (id == plugin_id) {
            record("getinterface:IServPlugin;");
            return static_cast<IPlugin*>(this);
        }
        if (id == product_info_id) {
            record("getinterface:IProductInfo;");
            return fails("interface") ? nullptr : static_cast<IProductInfo*>(this);
        }
        record("getinterface:other;");
        return nullptr;
    }
    std::int32_t Init(void* context) noexcept override {
        record(context ? "init:context;" : "init:null;");
        return fails("init") ? ERROR_NOT_READY : 0;
    }
    void UnInit() noexcept override { record("uninit;"); }
    std::int32_t Start() noexcept override {
        record("start;");
        return fails("start") ? ERROR_SERVICE_NOT_ACTIVE : 0;
    }
    void Stop() noexcept override { record("stop;"); }
    void reserved1() noexcept override {}
    void reserved2() noexcept override {}
    void reserved3() noexcept override {}
    void reserved4() noexcept override {}
    void reserved5() noexcept override {}
    // The category is recorded but does not affect the answer. The returned pointer lasts until
    // the next GetValue on the same object or until the object is destroyed.
    const wchar_t* GetValue(std::int32_t category, const wchar_t* name) noexcept override {
        try {
            record("getvalue:" + std::to_string(category) + ":" + narrow(name) + ";");
            // One buffer, overwritten by every call: callers copy the answer.
            answer_.clear();
            if (!name) return nullptr;
            const std::wstring variable = std::wstring(L"ZQ_PRODUCT_") + name;
            wchar_t buffer[4096];
            DWORD n = ::GetEnvironmentVariableW(variable.c_str(), buffer, 4096);
            // An empty variable gives n == 0 and so falls through to the settings file, just like
            // a missing one.
            if (n > 0 && n < 4096) {
                answer_.assign(buffer, n);
                if (answer_ == L"<null>") return nullptr;
                return answer_.c_str();
            }
            n = ::GetPrivateProfileStringW(L"productinfo", name, L"<error-not-found>", buffer, 4096,
                                           settings_file().c_str());
            answer_.assign(buffer, n);
            if (answer_ == L"<null>") return nullptr;
            return answer_.c_str();
        } catch (...) {
            return nullptr;
        }
    }

private:
    std::wstring answer_;
};

}  // namespace

// The output is cleared before the other checks, so a failure leaves null there. The name is
// checked before the id, so an unknown name answers ERROR_NOT_FOUND whatever the id. IProductInfo
// cannot be requested here, only through GetInterface.
HOSTCONFIG_EXPORT std::int32_t ZqCreateObject(const wchar_t* name, Id id, void** object) noexcept {
    if (!object) return ERROR_INVALID_DATA;
    *object = nullptr;
    if (!name) return ERROR_INVALID_DATA;
    try {
        record("create:" + narrow(name) + ";");
        if (std::wcscmp(name, L"productinfo") != 0 || fails("create")) return ERROR_NOT_FOUND;
        if (!(id == plugin_id) && !(id == root_id)) return ERROR_INVALID_DATA;
        if (fails("create_null")) return 0;
        auto* made = new product_plugin();
        // Converted before it becomes a void*, because ZqDestroyObject casts the void* back to
        // exactly this type.
        IPlugin* as_plugin = made;
        {
            std::lock_guard<std::mutex> guard(lock);
            live.insert(as_plugin);
        }
        *object = as_plugin;
        return 0;
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

HOSTCONFIG_EXPORT std::int32_t ZqDestroyObject(const wchar_t* name, void* object) noexcept {
    try {
        bool known = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The pointer is only compared, not followed, so a stale or foreign one does no harm
            // here. Erasing it makes a second destroy count as wrong-object; a wrong name skips
            // the erase and the object stays alive.
            known = name && std::wcscmp(name, L"productinfo") == 0 && live.erase(object) == 1;
        }
        record("destroy:" + narrow(name) + (known ? ";" : ":wrong-object;"));
        // Deleted as the concrete class, since the interfaces have no accessible destructor.
        if (known) delete static_cast<product_plugin*>(static_cast<IPlugin*>(object));
    } catch (...) {
    }
    return 0;
}

// The result excludes the terminator, so a null buffer can be used to measure first. With "start;"
// and size 4, the buffer gets "sta" and the result is 6.
HOSTCONFIG_EXPORT std::int32_t HostconfigTestGetCalls(char* buffer, std::int32_t size) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    const std::size_t length = calls.size();
    if (buffer && size > 0) {
        const std::size_t n = length < static_cast<std::size_t>(size - 1) ? length : static_cast<std::size_t>(size - 1);
        std::memcpy(buffer, calls.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<std::int32_t>(length);
}

// Clears only the text: live objects stay counted and the trace variable keeps its content.
HOSTCONFIG_EXPORT void HostconfigTestReset() noexcept {
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
}

HOSTCONFIG_EXPORT std::int32_t HostconfigTestLiveObjects() noexcept {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<std::int32_t>(live.size());
}

// libstdc++ (linked statically) takes a 73 KB emergency exception pool at
// load and never frees it; given back on FreeLibrary, so that a host that
// loads this library again and again does not lose it each time.
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // A null reserved means FreeLibrary; at process exit it is not null and nothing is done. The
    // pool is released last, as trace may still throw before that.
    if (reason == DLL_PROCESS_DETACH && !reserved) {
        try {
            trace("unload;");
        } catch (...) {
        }
        __gnu_cxx::__freeres();
    }
    return TRUE;
}
