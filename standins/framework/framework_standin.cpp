// Stand-in for the suite's plug-in framework (framework.dll): the "ServMain"
// main object with its loader, mode interface and plug-in manager, the host
// context and component manager it hands to plug-ins, and the
// "ElevatedOperationsClient" plug-in. Test and demo equipment.
//
// Plug-ins file (read by LoadConfiguration):
//   <plugins base="..\..\..">
//     <plugin name="tandrelagent" library="tandrelagent.dll"/>
//   </plugins>
// Libraries are named relative to the base folder; base is relative to the
// folder of the plug-ins file and defaults to "..\..\.." (the agent folder
// that holds settings\userprocesses\plugins).
//
// Controlled by environment variables, read at each call:
//   ZQ_FWK_EVENTS          file to which every call is appended as a line
//   ZQ_FWK_REFUSE_SERVMAIN ZqCreateObject refuses "ServMain"
//   ZQ_FWK_REFUSE_XML      LoadConfiguration refuses the plug-ins file
//   ZQ_FWK_FAIL_INITMODE   InitMode fails
//   ZQ_FWK_GETPLUGIN_RESULT  non-zero: GetPlugin refuses with this code
//   ZQ_FWK_RUN_RESULT      non-zero: Run starts nothing and returns this code
//   ZQ_FWK_RUN_DELAY_MS    Run waits this long before it answers
//   ZQ_FWK_RUN_SIGNAL      name of an event that Run sets as it is called
//   ZQ_FWK_RUN_NO_START    Run starts nothing and answers 0 (thousands of requests, no processes)
//   ZQ_FWK_START_DELAY_MS  StartLoaded waits this long before it makes the plug-ins (a slow
//                          framework: the plug-in subscribes that much later)
//   ZQ_FWK_BREAK           one broken contract, by name: servmain_null (ZqCreateObject answers 0
//                          without an object), no_loader, no_mode, no_plugin_manager (the main
//                          object answers null), no_component_manager (the host context answers
//                          null), getplugin_null (GetPlugin answers 0 without a plug-in),
//                          no_run_client (the client gives no ISafeElevatedRunClient)

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "agent/component.h"
#include "tests/support/contract.h"
#include "userhost/framework_interfaces.h"

namespace {

using create_fn = std::int32_t (*)(const wchar_t* name, InterfaceId id, void** object);
using destroy_fn = std::int32_t (*)(const wchar_t* name, void* object);

CRITICAL_SECTION events_lock;

std::wstring environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD n = ::GetEnvironmentVariableW(name, value, 1024);
    if (n == 0 || n >= 1024) return std::wstring();
    return std::wstring(value, n);
}

bool flag(const wchar_t* name) {
    const std::wstring value = environment(name);
    return !value.empty() && value != L"0";
}

bool broken(const wchar_t* contract) { return environment(L"ZQ_FWK_BREAK") == contract; }

long number(const wchar_t* name) {
    const std::wstring value = environment(name);
    return value.empty() ? 0 : std::wcstol(value.c_str(), nullptr, 10);
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// One line per call, so that a test can check the order after the library is gone.
void record(const std::wstring& line) {
    const std::wstring path = environment(L"ZQ_FWK_EVENTS");
    if (path.empty()) return;
    const std::string text = utf8(line) + "\n";
    ::EnterCriticalSection(&events_lock);
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    ::LeaveCriticalSection(&events_lock);
}

std::wstring text_or_null(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(L"(null)"); }

// Collapses empty, "." and ".." parts, so that a plug-in library loaded here
// is the very module the host already loaded under its own path.
std::wstring normalize(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::wstring part;
    auto flush = [&] {
        if (part == L"..") {
            if (parts.size() > 1) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (wchar_t c : path) {
        if (c == L'\\' || c == L'/') flush();
        else part += c;
    }
    flush();
    std::wstring out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? L"\\" : L"") + parts[i];
    return out;
}

std::wstring folder_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::wstring attribute(const std::string& element, const char* name) {
    const std::string key = std::string(" ") + name + "=\"";
    const std::size_t at = element.find(key);
    if (at == std::string::npos) return std::wstring();
    const std::size_t begin = at + key.size();
    const std::size_t end = element.find('"', begin);
    if (end == std::string::npos) return std::wstring();
    const std::string value = element.substr(begin, end - begin);
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (n) ::MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), &out[0], n);
    return out;
}

// The "ElevatedOperationsClient" plug-in. This stand-in cannot elevate: Run
// starts the program with the host's own rights through CreateProcessW.
class ElevatedClient final : public IServPlugin, public ISafeElevatedRunClient {
public:
    void* GetInterface(InterfaceId id) override {
        if (id == contract::id::ISafeElevatedRunClient)
            return broken(L"no_run_client") ? nullptr : static_cast<ISafeElevatedRunClient*>(this);
        if (id == contract::id::IServPlugin || id == contract::id::IZqBaseInterface) return static_cast<IServPlugin*>(this);
        return nullptr;
    }
    std::int32_t Init(IPlgHostContext*) override { return 0; }
    void UnInit() override {}
    std::int32_t Start() override { return 0; }
    void Stop() override {}

    std::int32_t Run(const wchar_t* file, const wchar_t* parameters, std::int32_t reserved) override {
        const std::wstring signal = environment(L"ZQ_FWK_RUN_SIGNAL");
        if (!signal.empty()) {
            if (HANDLE called = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, signal.c_str())) {
                ::SetEvent(called);
                ::CloseHandle(called);
            }
        }
        record(L"Run:" + text_or_null(file) + L"|" + text_or_null(parameters) + L"|" + std::to_wstring(reserved));
        if (const long delay = number(L"ZQ_FWK_RUN_DELAY_MS")) ::Sleep(static_cast<DWORD>(delay));
        if (const long result = number(L"ZQ_FWK_RUN_RESULT")) {
            record(L"Run.result:" + std::to_wstring(result));
            return static_cast<std::int32_t>(result);
        }
        if (!file) return ERROR_INVALID_PARAMETER;
        if (flag(L"ZQ_FWK_RUN_NO_START")) return 0;
        std::wstring command_line = L"\"" + std::wstring(file) + L"\" " + (parameters ? parameters : L"");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // Wine's process creation now and then answers ERROR_INTERNAL_ERROR
        // on a loaded machine for a start that the next attempt makes; a
        // client on Windows would not see it, so it is tried again.
        BOOL started = FALSE;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            if (attempt > 0) ::Sleep(100);
            started = ::CreateProcessW(file, &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                       &process);
            if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;
        }
        if (!started) {
            const DWORD error = ::GetLastError();
            record(L"Run.result:" + std::to_wstring(error));
            return static_cast<std::int32_t>(error);
        }
        record(L"Run.started:" + std::to_wstring(process.dwProcessId));
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return 0;
    }
};

class ComponentManager final : public IPlgComponentManager {
public:
    std::int32_t GetPlugin(const wchar_t* name, InterfaceId id, void** plugin) override {
        if (!plugin) return ERROR_INVALID_PARAMETER;
        *plugin = nullptr;
        std::int32_t status = ERROR_NOT_FOUND;
        if (const long refused = number(L"ZQ_FWK_GETPLUGIN_RESULT")) {
            status = static_cast<std::int32_t>(refused);
        } else if (broken(L"getplugin_null")) {
            status = 0;
        } else if (name && std::wstring(name) == L"ElevatedOperationsClient") {
            if (void* answer = client.GetInterface(id)) {
                *plugin = answer;
                ::InterlockedIncrement(&references);
                status = 0;
            }
        }
        record(L"GetPlugin:" + text_or_null(name) + L"=" + std::to_wstring(status));
        return status;
    }
    std::int32_t FreePlugin(const wchar_t* name) override {
        if (name && std::wstring(name) == L"ElevatedOperationsClient") ::InterlockedDecrement(&references);
        record(L"FreePlugin:" + text_or_null(name));
        return 0;
    }

    ElevatedClient client;
    LONG references = 0;
};

class HostContext final : public IPlgHostContext {
public:
    void reserved0() override {}
    IPlgComponentManager* GetComponentManager() override {
        return broken(L"no_component_manager") ? nullptr : &components;
    }
    ComponentManager components;
};

struct LoadedPlugin {
    std::wstring name;
    HMODULE library = nullptr;
    destroy_fn destroy = nullptr;
    IServPlugin* plugin = nullptr;
};

class MainObject;

class Loader final : public fwk::ILoader {
public:
    explicit Loader(MainObject& owner) : owner_(owner) {}
    void reserved0() override {}
    void reserved1() override {}
    void reserved2() override {}
    void reserved3() override {}
    void reserved4() override {}
    void reserved5() override {}
    void reserved6() override {}
    void reserved7() override {}
    void reserved8() override {}
    void reserved9() override {}
    void reserved10() override {}
    std::int32_t LoadConfiguration(const wchar_t* xml_path) override;
    std::int32_t StartLoaded() override;
    void StopLoaded() override;

private:
    MainObject& owner_;
};

class ModeInterface final : public fwk::IModeInterface {
public:
    void reserved0() override {}
    std::int32_t InitMode(std::int32_t mode) override {
        const bool fail = flag(L"ZQ_FWK_FAIL_INITMODE");
        record(L"InitMode:" + std::to_wstring(mode) + (fail ? L"=refused" : L""));
        return fail ? ERROR_INVALID_FUNCTION : 0;
    }
    void UnInitMode() override { record(L"UnInitMode"); }
};

class PluginManager final : public fwk::IPluginManager {
public:
    void reserved0() override {}
    void FreePlugin(const wchar_t* name) override { record(L"PluginManager.FreePlugin:" + text_or_null(name)); }
};

class MainObject final : public fwk::IMainObject {
public:
    void reserved0() override {}
    fwk::IPluginManager* GetPluginManager() override {
        return broken(L"no_plugin_manager") ? nullptr : &plugin_manager;
    }
    fwk::ILoader* GetLoader() override { return broken(L"no_loader") ? nullptr : &loader; }
    fwk::IModeInterface* GetModeInterface() override { return broken(L"no_mode") ? nullptr : &mode; }

    Loader loader{*this};
    ModeInterface mode;
    PluginManager plugin_manager;
    HostContext context;
    struct Listed {
        std::wstring name, path;
    };
    std::vector<Listed> listed;
    std::vector<LoadedPlugin> running;
};

std::int32_t Loader::LoadConfiguration(const wchar_t* xml_path) {
    record(L"LoadConfiguration:" + text_or_null(xml_path));
    if (flag(L"ZQ_FWK_REFUSE_XML") || !xml_path) {
        record(L"LoadConfiguration=refused");
        return ERROR_INVALID_DATA;
    }
    HANDLE file = ::CreateFileW(xml_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        record(L"LoadConfiguration=" + std::to_wstring(error));
        return static_cast<std::int32_t>(error);
    }
    std::string text;
    char chunk[4096];
    DWORD read = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read) text.append(chunk, read);
    ::CloseHandle(file);

    for (std::size_t c; (c = text.find("<!--")) != std::string::npos;) {
        const std::size_t end = text.find("-->", c);
        text.erase(c, end == std::string::npos ? std::string::npos : end + 3 - c);
    }
    const std::size_t root = text.find("<plugins");
    if (root == std::string::npos) {
        record(L"LoadConfiguration=no plugins element");
        return ERROR_INVALID_DATA;
    }
    const std::string root_element = text.substr(root, text.find('>', root) - root);
    std::wstring base = attribute(root_element, "base");
    if (base.empty()) base = L"..\\..\\..";
    const std::wstring base_folder = folder_of(xml_path) + L"\\" + base;

    owner_.listed.clear();
    for (std::size_t at = text.find("<plugin ", root); at != std::string::npos; at = text.find("<plugin ", at + 1)) {
        const std::string element = text.substr(at, text.find('>', at) - at);
        MainObject::Listed entry{attribute(element, "name"), normalize(base_folder + L"\\" + attribute(element, "library"))};
        record(L"listed:" + entry.name + L"=" + entry.path);
        owner_.listed.push_back(entry);
    }
    return 0;
}

std::int32_t Loader::StartLoaded() {
    record(L"StartLoaded");
    if (const long delay = number(L"ZQ_FWK_START_DELAY_MS")) ::Sleep(static_cast<DWORD>(delay));
    for (const auto& entry : owner_.listed) {
        LoadedPlugin loaded;
        loaded.name = entry.name;
        loaded.library = ::LoadLibraryW(entry.path.c_str());
        if (!loaded.library) {
            record(L"plugin.load:" + entry.path + L"=" + std::to_wstring(::GetLastError()));
            continue;
        }
        record(L"plugin.load:" + entry.path);
        auto create = reinterpret_cast<create_fn>(reinterpret_cast<void*>(::GetProcAddress(loaded.library, "ZqCreateObject")));
        loaded.destroy = reinterpret_cast<destroy_fn>(reinterpret_cast<void*>(::GetProcAddress(loaded.library, "ZqDestroyObject")));
        void* made = nullptr;
        const std::int32_t created = create ? create(entry.name.c_str(), contract::id::IServPlugin, &made) : ERROR_PROC_NOT_FOUND;
        record(L"plugin.create:" + entry.name + L"=" + std::to_wstring(created));
        if (created != 0 || !made || !loaded.destroy) {
            ::FreeLibrary(loaded.library);
            record(L"plugin.free:" + entry.name);
            continue;
        }
        loaded.plugin = static_cast<IServPlugin*>(made);
        const std::int32_t initialised = loaded.plugin->Init(&owner_.context);
        record(L"plugin.init:" + entry.name + L"=" + std::to_wstring(initialised));
        const std::int32_t started = initialised == 0 ? loaded.plugin->Start() : initialised;
        if (initialised == 0) record(L"plugin.start:" + entry.name + L"=" + std::to_wstring(started));
        if (started != 0) {
            // A plug-in that did not start is given back at once.
            loaded.plugin->UnInit();
            record(L"plugin.uninit:" + entry.name);
            loaded.destroy(entry.name.c_str(), loaded.plugin->GetInterface(contract::id::IZqBaseInterface));
            record(L"plugin.destroy:" + entry.name);
            ::FreeLibrary(loaded.library);
            record(L"plugin.free:" + entry.name);
            continue;
        }
        owner_.running.push_back(loaded);
    }
    return 0;
}

void Loader::StopLoaded() {
    record(L"StopLoaded");
    while (!owner_.running.empty()) {
        LoadedPlugin loaded = owner_.running.back();
        owner_.running.pop_back();
        loaded.plugin->Stop();
        record(L"plugin.stop:" + loaded.name);
        loaded.plugin->UnInit();
        record(L"plugin.uninit:" + loaded.name);
        loaded.destroy(loaded.name.c_str(), loaded.plugin->GetInterface(contract::id::IZqBaseInterface));
        record(L"plugin.destroy:" + loaded.name);
        ::FreeLibrary(loaded.library);
        record(L"plugin.free:" + loaded.name);
    }
    record(L"ElevatedOperationsClient.references=" + std::to_wstring(owner_.context.components.references));
}

}  // namespace

extern "C" __declspec(dllexport) std::int32_t ZqCreateObject(const wchar_t* name, InterfaceId id, void** object) {
    if (!object) return ERROR_INVALID_DATA;
    *object = nullptr;
    if (!name || std::wstring(name) != L"ServMain") return ERROR_NOT_FOUND;
    if (id != contract::id::FrameworkMainObject) return ERROR_INVALID_DATA;
    if (flag(L"ZQ_FWK_REFUSE_SERVMAIN")) {
        record(L"create:ServMain=refused");
        return ERROR_ACCESS_DENIED;
    }
    if (broken(L"servmain_null")) {
        record(L"create:ServMain=0 without object");
        return 0;
    }
    auto* made = new (std::nothrow) MainObject();
    if (!made) return ERROR_OUTOFMEMORY;
    *object = static_cast<fwk::IMainObject*>(made);
    record(L"create:ServMain");
    return 0;
}

extern "C" __declspec(dllexport) std::int32_t ZqDestroyObject(const wchar_t* name, void* object) {
    record(L"destroy:" + text_or_null(name) + (object ? L":object" : L":null"));
    if (object && name && std::wstring(name) == L"ServMain")
        delete static_cast<MainObject*>(static_cast<fwk::IMainObject*>(object));
    return 0;
}

// libstdc++ (linked statically) takes a 73 KB emergency exception pool at
// load and never frees it; given back on FreeLibrary, so that a host that
// loads this library again and again does not lose it each time.
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) ::InitializeCriticalSection(&events_lock);
    if (reason == DLL_PROCESS_DETACH) {
        if (!reserved) record(L"unloaded");  // FreeLibrary, not the process's end
        ::DeleteCriticalSection(&events_lock);
        if (!reserved) __gnu_cxx::__freeres();
    }
    return TRUE;
}
