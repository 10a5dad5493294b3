// The user process with the stand-in framework.dll beside the test: the
// framework thread, its hooks, the records and the framework's fixed orders.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/contract.h"
#include "tests/support/iat_patch.h"
#include "tests/support/raw_table.h"
#include "tests/userhost/log_records.h"
#include "tests/userhost/test_process.h"
#include "userhost/user_process_implementation.h"
#include "win32/owners.h"

// Runs the user process object with the framework.dll beside the test and compares what each side
// leaves behind: the framework's event file, the log records, the hooks TestProcess notes and
// whether the library is still loaded. Starting hands the work to a framework thread, so tests
// wait for a hook or a record before they look at its results. Once a stop has returned, they
// compare at once. Failures are forced by environment switches that the library reads, or by
// patching this program's imports for a short scope. Some tests use the exported create and
// destroy functions instead of TestProcess.
extern "C" IUserProcessImplementation* CreateUserProcessImplementation() noexcept;
extern "C" void DestroyUserProcessImplementation(IUserProcessImplementation* object) noexcept;

namespace {

const std::wstring upf = L"zquserhost::UserProcessWithFramework::";

// The result keeps its trailing backslash: a program at C:\t\x.exe gives C:\t\, so file names can
// be appended directly.
std::wstring own_folder() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Cuts each character to a byte, so the folder the test runs in must have an ASCII path.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The stand-in framework appends each call it gets to this file.
class FrameworkEvents {
public:
    // An old file is deleted first, since the framework appends. The variable is set in the
    // fixture, before a test body can load the library.
    FrameworkEvents() : path_(own_folder() + L"framework_events.txt") {
        ::DeleteFileW(path_.c_str());
        ::SetEnvironmentVariableW(L"ZQ_FWK_EVENTS", path_.c_str());
    }
    ~FrameworkEvents() { ::SetEnvironmentVariableW(L"ZQ_FWK_EVENTS", nullptr); }
    // A missing file reads as no lines, which is how tests see that the framework was never
    // called.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(narrow(path_));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Lines that begin with "listed:" are left out, so the strings compared hold only the other
    // events.
    std::string joined() const {
        std::string out;
        for (const auto& l : lines())
            if (l.rfind("listed:", 0) != 0) out += l + ";";
        return out;
    }

private:
    std::wstring path_;
};

// Environment switches of the stand-in framework, for one test.
class Switch {
public:
    explicit Switch(const wchar_t* name, const wchar_t* value = L"1") : name_(name) {
        ::SetEnvironmentVariableW(name, value);
    }
    // Removes the variable and does not restore an earlier value, so the switch ends with its
    // scope.
    ~Switch() { ::SetEnvironmentVariableW(name_, nullptr); }

private:
    // The pointer is kept, not a copy of the text, so the name must outlive the object; the tests
    // pass literals.
    const wchar_t* name_;
};

struct ProcessTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(records.ready()) << "log.dll must lie beside the test";
        records.clear();
    }
    // Asks by full path, so a framework.dll from another folder does not count. GetModuleHandleW
    // adds no reference, so asking does not keep the library loaded.
    bool framework_loaded() const { return ::GetModuleHandleW((own_folder() + L"framework.dll").c_str()) != nullptr; }
    // Bounded wait for a record written on another thread.
    int wait_for(const std::wstring& function, const std::wstring& text, bool prefix) {
        // 200 tries with pauses of 25 ms give up after about 5 seconds with -1, so a missing
        // record fails the test and does not hang it.
        for (int i = 0; i < 200; ++i) {
            const int at = records.find(function, text, 0, prefix);
            if (at >= 0) return at;
            ::Sleep(25);
        }
        return -1;
    }
    testlog::Records records;
    FrameworkEvents events;
};

// What a stop adds after a complete start: the plug-ins stop, the client's reference count is 0
// before the mode is left, then the object is destroyed and the library unloaded last.
const char* const full_unload = "StopLoaded;ElevatedOperationsClient.references=0;UnInitMode;destroy:ServMain:object;unloaded;";

TEST_F(ProcessTest, StartRunsTheFrameworkThreadAndStopUnloadsInTheFixedOrder) {
    auto* process = new testprocess::TestProcess();
    const DWORD host = ::GetCurrentThreadId();
    ASSERT_EQ(process->OnStarting(), 0);
    // A result of 0 from OnStarting does not yet mean that the framework is up; that happens on
    // the framework thread, so the test waits up to 10 seconds for the hook.
    ASSERT_TRUE(process->wait_initialized(10000));
    EXPECT_TRUE(framework_loaded());

    // own_folder already ends in a backslash, so the path has two in a row. The process builds it
    // the same way, and the events are compared as text.
    const std::wstring xml = own_folder() + L"\\settings\\userprocesses\\plugins\\test_plugins.xml";
    EXPECT_EQ(events.joined(), "create:ServMain;LoadConfiguration:" + narrow(xml) + ";InitMode:4;StartLoaded;");

    process->OnCrash();  // only its trace records; the thread keeps running
    EXPECT_EQ(events.joined().find("StopLoaded"), std::string::npos);

    process->OnStopping();
    // No wait is needed: the library must be gone by the time OnStopping returns.
    EXPECT_FALSE(framework_loaded());
    EXPECT_EQ(events.joined(), "create:ServMain;LoadConfiguration:" + narrow(xml) + ";InitMode:4;StartLoaded;" +
                                   full_unload);

    const auto hooks = process->hooks();
    ASSERT_EQ(process->hook_names(), "created;initialized;uninitializing;stopped;");
    // The created and stopped hooks run on the thread that calls the process, the two between them
    // on the framework thread.
    EXPECT_EQ(hooks[0].thread_id, host);
    EXPECT_NE(hooks[1].thread_id, host);
    EXPECT_EQ(hooks[2].thread_id, hooks[1].thread_id);
    EXPECT_EQ(hooks[3].thread_id, host);

    // Exit of uninitialize_framework, then of framework_thread, both after
    // the host's OnStopping entry; OnCrash wrote only its scope.
    const int stopping = records.find(upf + L"OnStopping", L"-> " + upf + L"OnStopping()");
    // Exit records go on after the bracket with text this test does not compare, so they are
    // matched by prefix.
    const int uninit_exit = records.find(upf + L"uninitialize_framework", L"<- " + upf + L"uninitialize_framework() [", 0, true);
    const int thread_exit = records.find(upf + L"framework_thread", L"<- " + upf + L"framework_thread() [", 0, true);
    EXPECT_GE(stopping, 0);
    EXPECT_GT(uninit_exit, stopping);
    EXPECT_GT(thread_exit, uninit_exit);
    int crash_records = 0;
    for (const auto& r : records.all()) crash_records += r.function == upf + L"OnCrash";
    EXPECT_EQ(crash_records, 2);
    // Level 4 is the one the refused XML is recorded with below; a normal run must write none.
    EXPECT_EQ(records.count_level(4), 0);

    process->OnEndSession();  // a second stop finds no thread
    EXPECT_EQ(process->hook_names(), "created;initialized;uninitializing;stopped;stopped;");
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
    // Destroying a stopped object adds no event, so the framework is not unloaded a second time.
    EXPECT_EQ(events.joined(), "create:ServMain;LoadConfiguration:" + narrow(xml) + ";InitMode:4;StartLoaded;" +
                                   full_unload);
}

// The thread the start makes, noted among the hooks as it is made. Both
// happen on the host's thread, so their order is not left to a race the
// host's thread would nearly always win.
namespace {
testprocess::TestProcess* starting_process = nullptr;
using begin_thread_fn = std::uintptr_t (*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*);
begin_thread_fn real_begin_thread = nullptr;
std::uintptr_t noting_begin_thread(void* security, unsigned stack, unsigned(__stdcall* start)(void*), void* argument,
                                   unsigned flags, unsigned* id) {
    if (starting_process) starting_process->note("thread made");
    return real_begin_thread(security, stack, start, argument, flags, id);
}
}  // namespace

TEST_F(ProcessTest, TheCreatedHookRunsBeforeTheFrameworkThreadIsMade) {
    auto* process = new testprocess::TestProcess();
    {
        iat::scoped_patch noting(::GetModuleHandleW(nullptr), "_beginthreadex",
                                 reinterpret_cast<void*>(&noting_begin_thread));
        ASSERT_NE(noting.original(), nullptr) << "the framework thread is made through this program's imports";
        real_begin_thread = reinterpret_cast<begin_thread_fn>(noting.original());
        starting_process = process;
        EXPECT_EQ(process->OnStarting(), 0);
        starting_process = nullptr;
    }
    ASSERT_TRUE(process->wait_initialized(10000));
    process->OnStopping();
    EXPECT_EQ(process->hook_names(), "created;thread made;initialized;uninitializing;stopped;");
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
}

// The refusal comes on the framework thread, after OnStarting has returned 0, so the host sees a
// normal start.
TEST_F(ProcessTest, RefusedXmlStillStartsAndStopsNormally) {
    Switch refuse(L"ZQ_FWK_REFUSE_XML");
    auto* process = new testprocess::TestProcess();
    ASSERT_EQ(process->OnStarting(), 0);
    const std::wstring xml = own_folder() + L"\\settings\\userprocesses\\plugins\\test_plugins.xml";
    // The initialized hook never comes in this case, so the test waits for the error record
    // instead.
    const int error = wait_for(upf + L"initialize_framework",
                               L"Could not load Framework even after resolving symbolic links. Framework XML path: " + xml,
                               false);
    ASSERT_GE(error, 0);
    EXPECT_EQ(records.all()[error].level, 4);
    EXPECT_NE(records.all()[error].thread_id, ::GetCurrentThreadId()) << "written on the framework thread";
    process->OnStopping();
    EXPECT_EQ(process->hook_names(), "created;uninitializing;stopped;");
    // InitMode was not reached, so UnInitMode is missing, while StopLoaded is still called and the
    // object still destroyed.
    EXPECT_EQ(events.joined(), "create:ServMain;LoadConfiguration:" + narrow(xml) +
                                   ";LoadConfiguration=refused;StopLoaded;ElevatedOperationsClient.references=0;"
                                   "destroy:ServMain:object;unloaded;");
    EXPECT_FALSE(framework_loaded());
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
}

// A refused InitMode does not stop the start: StartLoaded follows and the initialized hook still
// runs. Only UnInitMode is left out, as there is no mode to leave.
TEST_F(ProcessTest, FailingInitModeRunsWithoutUnInitMode) {
    Switch fail(L"ZQ_FWK_FAIL_INITMODE");
    auto* process = new testprocess::TestProcess();
    ASSERT_EQ(process->OnStarting(), 0);
    ASSERT_TRUE(process->wait_initialized(10000));
    process->OnStopping();
    const std::string e = events.joined();
    EXPECT_NE(e.find("InitMode:4=refused;StartLoaded;StopLoaded;"), std::string::npos) << e;
    EXPECT_EQ(e.find("UnInitMode"), std::string::npos) << e;
    EXPECT_NE(e.find("destroy:ServMain:object;unloaded;"), std::string::npos) << e;
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
}

TEST_F(ProcessTest, RefusedMainObjectKeepsTheLibraryUntilDestruction) {
    Switch refuse(L"ZQ_FWK_REFUSE_SERVMAIN");
    auto* process = new testprocess::TestProcess();
    // ServMain is created on the caller's thread, so this failure, unlike refused XML, reaches the
    // host as a result, and not even the created hook runs.
    EXPECT_EQ(process->OnStarting(), ERROR_INVALID_STATE);
    EXPECT_GE(records.find(upf + L"OnStarting", L"Could not initialize servmain."), 0);
    EXPECT_EQ(process->hook_names(), "");
    EXPECT_TRUE(framework_loaded());
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
    EXPECT_FALSE(framework_loaded());
    // Unload from "loaded": the destroy entry gets "ServMain" and a null object.
    EXPECT_EQ(events.joined(), "create:ServMain=refused;destroy:ServMain:null;unloaded;");
}

TEST_F(ProcessTest, UnloadAfterTheLibraryAloneAndTwice) {
    fwktools::CFramework framework;
    framework.set_library(win32::module_handle{::LoadLibraryW((own_folder() + L"framework.dll").c_str())});
    ASSERT_NE(framework.library(), nullptr);
    framework.Unload();
    framework.Unload();
    EXPECT_EQ(framework.library(), nullptr);
    EXPECT_EQ(events.joined(), "destroy:ServMain:null;unloaded;");
}

TEST_F(ProcessTest, ImplementationObjectHandsTheAgentsXmlPathAndUnloadsWithoutStart) {
    IUserProcessImplementation* object = CreateUserProcessImplementation();
    ASSERT_NE(object, nullptr);
    DestroyUserProcessImplementation(object);
    EXPECT_TRUE(events.lines().empty()) << "created and destroyed without start: no framework";
    EXPECT_FALSE(framework_loaded());

    object = CreateUserProcessImplementation();
    ASSERT_NE(object, nullptr);
    // Slot 2 starts the process and slot 3 stops it. Calling them by vtable index ties the test to
    // the order of the interface's entries.
    ASSERT_EQ(raw::call<std::int32_t>(object, 2), 0);
    // The stop follows at once, without a wait. The configuration must be loaded all the same, as
    // the check of lines[1] shows.
    raw::call<void>(object, 3);
    DestroyUserProcessImplementation(object);
    const auto lines = events.lines();
    // Fatal, because lines[1] below would read past the end of a shorter list.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "LoadConfiguration:" + narrow(own_folder()) +
                            "\\settings\\userprocesses\\plugins\\tandrelagent_plugins.xml");
    EXPECT_EQ(lines.back(), "unloaded");
    EXPECT_FALSE(framework_loaded());
}

// A host that breaks the calling order: stops without a start, a second
// start while running. Neither may end the host process.
TEST_F(ProcessTest, StopsWithoutAStartAndASecondStartAreHarmless) {
    auto* process = new testprocess::TestProcess();
    process->OnStopping();  // no start: signals, joins nothing
    process->OnEndSession();
    // The stopped hook runs for each stop call, whether or not a thread was there to join.
    EXPECT_EQ(process->hook_names(), "stopped;stopped;");
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));

    process = new testprocess::TestProcess();
    ASSERT_EQ(process->OnStarting(), 0);
    ASSERT_TRUE(process->wait_initialized(10000));
    // Taken while the framework runs. The refused start must leave it as it is, and the stop must
    // then add exactly one unload, which shows that the first thread was not disturbed.
    const std::string running = events.joined();
    EXPECT_EQ(process->OnStarting(), ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(events.joined(), running) << "a refused second start changes nothing";
    EXPECT_EQ(process->hook_names(), "created;initialized;");
    EXPECT_GE(records.find(upf + L"OnStarting", L"The framework thread runs already."), 0);
    process->OnStopping();
    EXPECT_EQ(events.joined(), running + full_unload);
    EXPECT_FALSE(framework_loaded());
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
}

// Two starts at once, from two host threads: the one that comes while the
// other is under way is refused as a start after a start is, and only one
// framework is created and started.
TEST_F(ProcessTest, AStartOverlappingAStartUnderWayIsRefused) {
    auto* process = new testprocess::TestProcess();
    win32::handle entered(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    win32::handle gate(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    process->created_entered = entered.get();
    process->created_gate = gate.get();
    std::int32_t first = -1;
    std::thread starter([&] { first = process->OnStarting(); });
    ASSERT_EQ(::WaitForSingleObject(entered.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(process->OnStarting(), ERROR_ALREADY_INITIALIZED);
    ::SetEvent(gate.get());
    starter.join();
    EXPECT_EQ(first, 0);
    ASSERT_TRUE(process->wait_initialized(10000));
    EXPECT_EQ(process->hook_names(), "created;initialized;");
    EXPECT_GE(records.find(upf + L"OnStarting", L"The framework thread runs already."), 0);
    process->OnStopping();
    EXPECT_FALSE(framework_loaded());
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
}

// The agent's object destroyed while its framework thread runs: stopped
// first, with a record saying so, the framework unloaded before the bus.
// The framework and the bus as this program lets them go, in the order it
// does, whichever thread does it.
std::mutex freed_lock;
std::vector<std::wstring> freed_names;
BOOL(WINAPI* real_free)(HMODULE) = nullptr;

BOOL WINAPI noting_free(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    // The name is read before the real call, since the handle may no longer be valid once the
    // library is freed.
    const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
    const std::wstring whole(path, n);
    const std::wstring name = whole.substr(whole.find_last_of(L'\\') + 1);
    // Other libraries are freed just the same, but not noted.
    if (name == L"framework.dll" || name == L"msgbus.dll") {
        std::lock_guard<std::mutex> guard(freed_lock);
        freed_names.push_back(name);
    }
    return real_free(module);
}

TEST_F(ProcessTest, DestroyingARunningObjectStopsItFirst) {
    IUserProcessImplementation* object = CreateUserProcessImplementation();
    ASSERT_NE(object, nullptr);
    ASSERT_NE(::GetModuleHandleW((own_folder() + L"msgbus.dll").c_str()), nullptr) << "the object holds the bus";
    ASSERT_EQ(raw::call<std::int32_t>(object, 2), 0);
    // Waits until the framework thread has left initialize_framework, so that the destruction
    // below really meets a running framework.
    ASSERT_GE(wait_for(upf + L"initialize_framework", L"<- " + upf + L"initialize_framework() [", true), 0);
    {
        // The patch changes the import entry of the test program itself, so it sees the calls made
        // by code linked into this program. The braces take it away again right after the
        // destruction.
        iat::scoped_patch noting(::GetModuleHandleW(nullptr), "FreeLibrary", reinterpret_cast<void*>(&noting_free));
        ASSERT_NE(noting.original(), nullptr);
        real_free = reinterpret_cast<decltype(real_free)>(noting.original());
        freed_names.clear();
        DestroyUserProcessImplementation(object);
    }
    // The framework thread, and the plug-ins on it, may still use the bus:
    // the bus goes only once the framework has.
    EXPECT_EQ(freed_names, (std::vector<std::wstring>{L"framework.dll", L"msgbus.dll"}));
    EXPECT_FALSE(framework_loaded());
    EXPECT_EQ(events.lines().back(), "unloaded");
    const int stopped = records.find(upf + L"stop_if_running",
                                     L"Destroyed while the framework thread runs; stopping it first.");
    EXPECT_GE(stopped, 0);
    // The search begins at the stop record, so an exit written before it would not count.
    EXPECT_GT(records.find(upf + L"uninitialize_framework", L"<- " + upf + L"uninitialize_framework() [", stopped, true),
              stopped);
}

TEST_F(ProcessTest, RetryAfterARefusedStartGivesBackWhatThatStartTook) {
    auto* process = new testprocess::TestProcess();
    {
        // The switch is gone after this block, so the third start is the first to get a ServMain.
        Switch refuse(L"ZQ_FWK_REFUSE_SERVMAIN");
        EXPECT_EQ(process->OnStarting(), ERROR_INVALID_STATE);
        EXPECT_EQ(process->OnStarting(), ERROR_INVALID_STATE);
    }
    // A start first gives back what a refused one left loaded. The second start therefore writes
    // destroy and unloaded before its own refused create, and this one does so before its good
    // create, which gives the refused sequence twice in the events.
    EXPECT_EQ(process->OnStarting(), 0);
    ASSERT_TRUE(process->wait_initialized(10000));
    process->OnStopping();
    // Windows counts loads, so a single load not given back would keep the library here after the
    // stop.
    EXPECT_FALSE(framework_loaded()) << "each load given back once";
    const std::string refused = "create:ServMain=refused;destroy:ServMain:null;unloaded;";
    const std::string e = events.joined();
    // rfind with position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(e.rfind(refused + refused + "create:ServMain;", 0), 0u) << e;
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
}

// A peer's success that hands nothing over is no success.
TEST_F(ProcessTest, CreateAnsweringZeroWithoutAnObjectIsNoServMain) {
    Switch broken(L"ZQ_FWK_BREAK", L"servmain_null");
    auto* process = new testprocess::TestProcess();
    EXPECT_EQ(process->OnStarting(), ERROR_INVALID_STATE);
    EXPECT_GE(records.find(upf + L"OnStarting", L"Could not initialize servmain."), 0);
    EXPECT_EQ(process->hook_names(), "");
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
    EXPECT_FALSE(framework_loaded());
}

// Sets the last error to 0 itself, so that no older error code can be taken for the cause.
DWORD WINAPI module_name_without_error(HMODULE, LPWSTR, DWORD) {
    ::SetLastError(0);
    return 0;
}

// Only 0 in the system category is a folder: a query answering 0 with last
// error 0 must not send the library to "\\framework.dll" at the drive's root.
TEST_F(ProcessTest, FolderQueryAnsweringZeroWithoutAnErrorFailsTheStart) {
    auto* process = new testprocess::TestProcess();
    {
        // own_folder uses the same import, so the patch must be gone before anything asks for the
        // folder again; the fixture did so before the test began.
        iat::scoped_patch failing(::GetModuleHandleW(nullptr), "GetModuleFileNameW",
                                  reinterpret_cast<void*>(&module_name_without_error));
        ASSERT_NE(failing.original(), nullptr);
        // With no error code from the system to pass on, the start must still fail, so it answers
        // with a code of its own.
        EXPECT_EQ(process->OnStarting(), ERROR_BAD_ENVIRONMENT);
    }
    EXPECT_GE(records.find(upf + L"initialize_current_directory", L"dll::get_foldername failed; err=0"), 0);
    EXPECT_TRUE(events.lines().empty());
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
}

// This program's own calls of GetProcAddress go through the patched entry too.
FARPROC(WINAPI* real_lookup)(HMODULE, LPCSTR) = nullptr;

FARPROC WINAPI lookup_without_destroy(HMODULE module, LPCSTR name) {
    // GetProcAddress also accepts ordinals, which are values up to 0xffff and not addresses. The
    // range is checked first because building a string from an ordinal would read invalid memory.
    if (reinterpret_cast<ULONG_PTR>(name) > 0xffff && std::string(name) == "ZqDestroyObject") {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return real_lookup(module, name);
}

// "ServMain" is made only when it can be given back: a framework.dll
// without "ZqDestroyObject" would keep it, and all it holds, for good.
TEST_F(ProcessTest, NoServMainWithoutItsDestroyEntry) {
    auto* process = new testprocess::TestProcess();
    {
        iat::scoped_patch lookup(::GetModuleHandleW(nullptr), "GetProcAddress",
                                 reinterpret_cast<void*>(&lookup_without_destroy));
        ASSERT_NE(lookup.original(), nullptr);
        real_lookup = reinterpret_cast<decltype(real_lookup)>(lookup.original());
        // The lookup fails only while the patch is in place, so the whole start runs inside this
        // block.
        EXPECT_EQ(process->OnStarting(), ERROR_INVALID_STATE);
    }
    EXPECT_GE(records.find(upf + L"OnStarting", L"Could not initialize servmain."), 0);
    // Not even a refused create is listed: the missing destroy entry is noticed before ServMain is
    // asked for.
    EXPECT_TRUE(events.lines().empty()) << events.joined();
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
    EXPECT_FALSE(framework_loaded());
}

// A host need not keep to one thread: each call on a thread of its own, one
// after the other, runs and unloads the framework as from a single thread.
TEST_F(ProcessTest, HostCallsFromDifferentThreadsOneAtATime) {
    // Each call is joined before the next begins, so calls never overlap, and what one thread
    // wrote to process or started can be read by the next without a lock.
    auto on_own_thread = [](auto call) { std::thread(call).join(); };
    testprocess::TestProcess* process = nullptr;
    on_own_thread([&] { process = new testprocess::TestProcess(); });
    // Starts at -1 so that a start that never ran is not taken for a success.
    std::int32_t started = -1;
    on_own_thread([&] { started = process->OnStarting(); });
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(process->wait_initialized(10000));
    on_own_thread([&] { process->OnCrash(); });
    on_own_thread([&] { process->OnStopping(); });
    EXPECT_FALSE(framework_loaded());
    EXPECT_EQ(process->hook_names(), "created;initialized;uninitializing;stopped;");
    EXPECT_EQ(events.lines().back(), "unloaded");
    on_own_thread([&] { zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process)); });
    for (const auto& r : records.all()) EXPECT_NE(r.level, 4) << narrow(r.function) << ": " << narrow(r.text);
}

}  // namespace
