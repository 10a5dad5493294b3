// framework.dll in Microsoft's ABI: the main object "ServMain" with its
// plug-in manager, loader and mode interface; the host context and
// component manager it hands to plug-ins; and the "ElevatedOperationsClient"
// plug-in, one object with two bases (IServPlugin and
// ISafeElevatedRunClient), whose Run starts the program with plain
// CreateProcessW (this framework cannot elevate).
//
// The loader reads the plug-ins file's <plugins base="..."> and each
// <plugin name="..." library="..."/>, loads the library by full path, and
// drives each plug-in: ZqCreateObject(name, IServPlugin id), Init(context),
// Start; at StopLoaded: Stop, UnInit, GetInterface(root id),
// ZqDestroyObject, FreeLibrary. Whatever goes against the contract is
// printed as "framework: PROBLEM: ..." on standard output.

#include "contracts.h"
#include "runtime/msabi_runtime.h"

using namespace suite;

namespace {

void problem(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    msabi::print("framework: PROBLEM: ");
    msabi::vprint(format, arguments);
    msabi::print("\n");
    va_end(arguments);
}

class ElevatedOperationsClient final : public IServPlugin, public ISafeElevatedRunClient {
public:
    // Each static_cast moves the pointer to the base that belongs to the id, so the two answers
    // are different addresses in one object. The result is a void*, so the caller must cast it
    // back to the interface of the id it asked for. The root id shares the IServPlugin pointer.
    void* GetInterface(Id id) override {
        if (id == base_id || id == plugin_id) return static_cast<IServPlugin*>(this);
        if (id == elevated_run_id) return static_cast<ISafeElevatedRunClient*>(this);
        return nullptr;
    }
    int32_t Init(IPlgHostContext*) override { return 0; }
    void UnInit() override {}
    int32_t Start() override { return 0; }
    void Stop() override {}

    // Returns 0 once the process has been created, otherwise a Win32 error code. The child's exit
    // code is not read, and the third parameter is ignored.
    int32_t Run(const wchar_t* file, const wchar_t* parameters, int32_t) override {
        if (!file) return ERROR_INVALID_PARAMETER;
        // The 8 covers two quotes, a space and the terminator, with four units to spare. With an
        // 8-unit file and 2 units of parameters, 18 are allocated and 14 used.
        const size_t size = wcslen(file) + (parameters ? wcslen(parameters) : 0) + 8;
        // The command line needs a writable buffer of its own, because CreateProcessW may modify
        // the string it is given.
        wchar_t* command = new wchar_t[size];
        msabi::copy(command, size, L"\"");
        msabi::append(command, size, file);
        msabi::append(command, size, L"\" ");
        if (parameters) msabi::append(command, size, parameters);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // Wine's process creation now and then answers ERROR_INTERNAL_ERROR
        // on a loaded machine for a start that the next attempt makes; a
        // client on Windows would not see it, so it is tried again.
        BOOL started = FALSE;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            if (attempt > 0) ::Sleep(100);
            // The file is also passed as the application name, so the program is not searched for
            // by splitting the command line; the quoted copy only becomes the child's first
            // argument. Any error but ERROR_INTERNAL_ERROR ends the loop at once.
            started = ::CreateProcessW(file, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
            if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;
        }
        // The error is saved before delete[], which could change the thread's last error.
        const DWORD error = started ? 0 : ::GetLastError();
        delete[] command;
        if (!started) return static_cast<int32_t>(error);
        // The wizard's record is complete before the request counts as handled.
        ::WaitForSingleObject(process.hProcess, 10000);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        ++runs;
        return 0;
    }

    int runs = 0;
};

class ComponentManager final : public IPlgComponentManager {
public:
    // All callers share one client, created on the first request that carries its name. A refused
    // call leaves null in *plugin and adds no reference, so only a call that returned 0 is owed a
    // FreePlugin.
    int32_t GetPlugin(const wchar_t* name, Id id, void** plugin) override {
        if (!plugin) return ERROR_INVALID_PARAMETER;
        *plugin = nullptr;
        if (!name || wcscmp(name, L"ElevatedOperationsClient") != 0) return ERROR_NOT_FOUND;
        if (!client) client = new ElevatedOperationsClient;
        *plugin = client->GetInterface(id);
        if (!*plugin) return ERROR_INVALID_DATA;
        ++references;
        return 0;
    }
    int32_t FreePlugin(const wchar_t* name) override {
        if (!name || wcscmp(name, L"ElevatedOperationsClient") != 0 || references == 0) {
            problem("FreePlugin of a plug-in not held");
            return ERROR_NOT_FOUND;
        }
        // After two successful GetPlugin calls, the first FreePlugin goes from 2 to 1 and keeps
        // the client; the second reaches 0 and deletes it, which ends every interface pointer
        // handed out. Clearing the pointer lets a later GetPlugin create a new client and makes
        // the delete in the destructor a no-op.
        if (--references == 0) {
            delete client;
            client = nullptr;
        }
        return 0;
    }
    ~ComponentManager() {
        if (references) problem("%d references to ElevatedOperationsClient not given back", references);
        delete client;
    }

    ElevatedOperationsClient* client = nullptr;
    int references = 0;
};

class HostContext final : public IPlgHostContext {
public:
    const wchar_t* GetHostName() override { return L"zquserhost"; }
    IPlgComponentManager* GetComponentManager() override { return &components; }
    // Held by value, so the pointer from GetComponentManager lasts as long as this context, which
    // itself lives inside the Loader.
    ComponentManager components;
};

// How far a plug-in got can be read from its slot: library is null when loading failed, plugin is
// null when creation failed, and started says whether Stop is due. The plugin pointer is usable
// only while library stays loaded, since the object's code lies there.
struct LoadedPlugin {
    wchar_t name[128];
    wchar_t library_path[MAX_PATH * 2];
    HMODULE library;
    IServPlugin* plugin;
    bool started;
};

// Reads attribute `name` of the element starting at `at`; false when absent.
bool attribute(const char* at, const char* end, const char* name, wchar_t* out, int size) {
    const size_t n = strlen(name);
    // The scan ends at the element's '>' so that it cannot pick up an attribute of the next
    // element, and the bound keeps the tests for '=' and the quote inside the text. For "base", n
    // is 4: '=' is at p[4], the quote at p[5] and the value starts at p + 6.
    for (const char* p = at; p + n + 2 < end && *p != '>'; ++p) {
        if (memcmp(p, name, n) == 0 && p[n] == '=' && p[n + 1] == '"') {
            const char* value = p + n + 2;
            const char* close = value;
            while (close < end && *close != '"') ++close;
            // One unit is kept back for the terminator. A conversion that fails, as for an empty
            // value or one too long for out, gives 0 and so an empty string, yet the attribute
            // still counts as present.
            const int length = ::MultiByteToWideChar(CP_UTF8, 0, value, static_cast<int>(close - value), out, size - 1);
            out[length > 0 ? length : 0] = L'\0';
            return true;
        }
    }
    // Here out has not been touched, so a default the caller put there survives.
    return false;
}

class MainObject;

class PluginManager final : public IPluginManager {
public:
    void* GetInterface(Id id) override { return id == base_id ? this : nullptr; }
    void FreePlugin(const wchar_t*) override {}
};

class ModeInterface final : public IModeInterface {
public:
    int32_t GetMode() override { return mode; }
    int32_t InitMode(int32_t value) override {
        // An unexpected value is reported but still stored; 0 is the value that stands for "not
        // initialised".
        if (value != 4) problem("InitMode(%d), expected 4", value);
        mode = value;
        return 0;
    }
    void UnInitMode() override {
        if (mode == 0) problem("UnInitMode without InitMode");
        mode = 0;
    }
    int32_t mode = 0;
};

// The calls go LoadConfiguration, StartLoaded, StopLoaded, with state recording the step reached.
// Libraries and plug-in objects are released in StopLoaded alone; destroying the loader does not
// do it.
class Loader final : public ILoader {
public:
    int32_t GetState() override { return state; }
    int32_t GetPluginCount() override { return count; }
    const wchar_t* GetConfigurationPath() override { return path; }
    int32_t AddPluginFolder(const wchar_t*) override { return ERROR_NOT_SUPPORTED; }
    int32_t RemovePluginFolder(const wchar_t*) override { return ERROR_NOT_SUPPORTED; }
    int32_t ReloadConfiguration() override { return ERROR_NOT_SUPPORTED; }
    int32_t SetOption(const wchar_t*, int32_t) override { return ERROR_NOT_SUPPORTED; }
    int32_t GetOption(const wchar_t*) override { return 0; }
    // The name is ignored here and in IsStarted: both answer for the whole set of plug-ins.
    bool IsLoaded(const wchar_t*) override { return count > 0; }
    bool IsStarted(const wchar_t*) override { return state == 2; }
    void Reset() override {}

    int32_t LoadConfiguration(const wchar_t* xml_path) override;
    int32_t StartLoaded() override;
    void StopLoaded() override;

    HostContext context;
    wchar_t path[MAX_PATH * 2] = {};
    LoadedPlugin plugins[4] = {};
    int count = 0;
    int state = 0;  // 0 empty, 1 loaded, 2 started
};

int32_t Loader::LoadConfiguration(const wchar_t* xml_path) {
    if (!xml_path) return ERROR_INVALID_PARAMETER;
    msabi::copy(path, MAX_PATH * 2, xml_path);
    HANDLE file = ::CreateFileW(xml_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int32_t>(::GetLastError());
    // Static storage keeps 16 KB off the stack but is shared by all calls, so two loads must not
    // overlap. At most 16383 bytes of the file are read, which leaves room for the terminator.
    static char text[16384];
    DWORD size = 0;
    ::ReadFile(file, text, sizeof text - 1, &size, nullptr);
    ::CloseHandle(file);
    text[size] = '\0';
    const char* end = text + size;

    wchar_t folder[MAX_PATH * 2];
    msabi::copy(folder, MAX_PATH * 2, xml_path);
    // Cuts behind the last backslash and keeps it: "C:\a\b\c\p.xml" becomes "C:\a\b\c\".
    for (size_t i = wcslen(folder); i > 0; --i)
        if (folder[i - 1] == L'\\') {
            folder[i] = L'\0';
            break;
        }
    // Applies when <plugins> has no base attribute, since attribute() then leaves the buffer
    // alone.
    wchar_t base[MAX_PATH] = L"..\\..\\..";
    count = 0;
    for (const char* p = text; p < end; ++p) {
        if (memcmp(p, "<plugins", 8) == 0) attribute(p, end, "base", base, MAX_PATH);
        // The eighth character tells an entry from its container: a space here, an 's' in
        // "<plugins". Entries after the fourth are ignored, as plugins has four slots.
        if (memcmp(p, "<plugin ", 8) == 0 && count < 4) {
            LoadedPlugin& plugin = plugins[count];
            wchar_t library[MAX_PATH];
            if (!attribute(p, end, "name", plugin.name, 128) || !attribute(p, end, "library", library, MAX_PATH))
                return ERROR_INVALID_DATA;
            // Library paths are relative to the configuration file, not to the current directory.
            // "C:\a\b\c\" with base "..\..\.." and library "x.dll" resolves to "C:\x.dll".
            wchar_t joined[MAX_PATH * 2];
            msabi::copy(joined, MAX_PATH * 2, folder);
            msabi::append(joined, MAX_PATH * 2, base);
            msabi::append(joined, MAX_PATH * 2, L"\\");
            msabi::append(joined, MAX_PATH * 2, library);
            ::GetFullPathNameW(joined, MAX_PATH * 2, plugin.library_path, nullptr);
            ++count;
        }
    }
    state = 1;
    return count ? 0 : ERROR_INVALID_DATA;
}

// A plug-in that cannot be created is reported and skipped, and the rest still start; the result
// is 0 whatever the single plug-ins answered. A second start needs StopLoaded and a new
// LoadConfiguration first.
int32_t Loader::StartLoaded() {
    if (state != 1) return ERROR_INVALID_STATE;
    for (int i = 0; i < count; ++i) {
        LoadedPlugin& p = plugins[i];
        p.library = ::LoadLibraryW(p.library_path);
        auto create = p.library ? msabi::entry<ZqCreateObject_fn>(p.library, "ZqCreateObject") : nullptr;
        void* object = nullptr;
        // A library that did not load and one without the export both end up as ERROR_NOT_FOUND.
        const int32_t made = create ? create(p.name, plugin_id, &object) : ERROR_NOT_FOUND;
        if (made != 0 || !object) {
            problem("ZqCreateObject of a plug-in gave %d", made);
            continue;
        }
        // This cast from void* is valid only if the plug-in returned its IServPlugin pointer,
        // which is what asking for plugin_id demands.
        p.plugin = static_cast<IServPlugin*>(object);
        if (p.plugin->GetInterface(plugin_id) != object) problem("the plug-in does not answer its own id");
        const int32_t initialised = p.plugin->Init(&context);
        if (initialised != 0) problem("Init gave %d", initialised);
        if (context.components.references != 1)
            problem("Init holds %d references to ElevatedOperationsClient, expected 1", context.components.references);
        const int32_t started = p.plugin->Start();
        if (started != 0) problem("Start gave %d", started);
        // After a failed Start the plug-in is kept: StopLoaded then leaves out Stop but still
        // calls UnInit and destroys the object.
        p.started = started == 0;
    }
    state = 2;
    return 0;
}

void Loader::StopLoaded() {
    // Runs in reverse order of starting: the test comes before the decrement, so a count of 2
    // visits slots 1 and 0.
    for (int i = count; i-- > 0;) {
        LoadedPlugin& p = plugins[i];
        if (p.plugin) {
            if (p.started) p.plugin->Stop();
            p.plugin->UnInit();
            if (context.components.references != 0) problem("UnInit did not give ElevatedOperationsClient back");
            void* base = p.plugin->GetInterface(base_id);
            if (base != p.plugin) problem("the plug-in's root id answers another pointer");
            // The object must be destroyed before FreeLibrary, because its destructor and this
            // export are code inside that library.
            auto destroy = msabi::entry<ZqDestroyObject_fn>(p.library, "ZqDestroyObject");
            if (destroy) destroy(p.name, base);
            p.plugin = nullptr;
        }
        // Outside the test for plugin, so a library whose object could not be created is freed
        // too.
        if (p.library) ::FreeLibrary(p.library);
        p.library = nullptr;
    }
    count = 0;
    state = 0;
}

class MainObject final : public IMainObject {
public:
    void* GetInterface(Id id) override { return id == base_id || id == main_object_id ? this : nullptr; }
    IPluginManager* GetPluginManager() override { return &plugins; }
    ILoader* GetLoader() override { return &loader; }
    IModeInterface* GetModeInterface() override { return &mode; }
    // The body runs while the members still exist, so their states can be read. Afterwards the
    // loader is destroyed with its context, and the component manager reports references still
    // held.
    ~MainObject() {
        if (loader.state != 0) problem("ServMain destroyed before StopLoaded");
        if (mode.mode != 0) problem("ServMain destroyed before UnInitMode");
    }

    PluginManager plugins;
    Loader loader;
    ModeInterface mode;
};

// Changed with interlocked calls, so objects may be created and destroyed on different threads
// without losing a count.
LONG live_objects = 0;

}  // namespace

void zq_dll_attach(HINSTANCE) {}
void zq_dll_detach() {
    if (live_objects) problem("%ld ServMain objects alive at unload", live_objects);
}

extern "C" {

__declspec(dllexport) int32_t ZqCreateObject(const wchar_t* name, Id id, void** object) {
    if (!object) return ERROR_INVALID_DATA;
    *object = nullptr;
    if (!name || wcscmp(name, L"ServMain") != 0) return ERROR_NOT_FOUND;
    // Only the main object's own id is accepted; the root id is answered later, through
    // GetInterface.
    if (id != main_object_id) return ERROR_INVALID_DATA;
    *object = static_cast<IMainObject*>(new MainObject);
    ::InterlockedIncrement(&live_objects);
    return 0;
}

__declspec(dllexport) void ZqDestroyObject(const wchar_t* name, void* object) {
    if (!object) return;
    if (!name || wcscmp(name, L"ServMain") != 0) {
        problem("ZqDestroyObject with another name");
        return;
    }
    // Casts back through IMainObject, the type ZqCreateObject stored, before going down to
    // MainObject. The delete happens in the module that did the new, so both use the same
    // allocator.
    delete static_cast<MainObject*>(static_cast<IMainObject*>(object));
    ::InterlockedDecrement(&live_objects);
}

}  // extern "C"
