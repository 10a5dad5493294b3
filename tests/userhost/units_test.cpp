// The event owner, the implementation object's tables, and the user process
// in a folder without framework.dll.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <system_error>

#include "support/contract.h"
#include "logging/win_error.h"
#include "tests/support/raw_table.h"
#include "tests/userhost/log_records.h"
#include "tests/userhost/test_process.h"
#include "userhost/user_process_implementation.h"

// Declared by hand. C linkage carries no parameter types, so the linker would not notice if these
// drifted from the definitions in userhost/exports.cpp.
extern "C" IUserProcessImplementation* CreateUserProcessImplementation() noexcept;
extern "C" void DestroyUserProcessImplementation(IUserProcessImplementation* object) noexcept;

namespace {

// Common start of the function names in the log records; the tests append the method name to it.
const std::wstring upf = L"zquserhost::UserProcessWithFramework::";

// Hands the operation a fresh event on which create was never called, then checks both the error
// code and the start of the message. A plain function pointer is enough because the lambdas passed
// in capture nothing.
void expect_win32_error(void (*operation)(Win32Event&), DWORD code, const std::string& text) {
    Win32Event event;
    try {
        operation(event);
        ADD_FAILURE() << text << ": nothing raised";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), winapi::make_win32_error(code)) << text;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // starts-with test; the system's own wording after the colon is left open.
        EXPECT_EQ(std::string(error.what()).rfind(text + ": ", 0), 0u) << error.what();
    }
}

TEST(Win32EventTest, CreatesSignalsAndReportsSystemErrors) {
    Win32Event event;
    event.create(true, false, nullptr);
    ASSERT_NE(event.get(), nullptr);
    EXPECT_TRUE(event.manual_reset());
    EXPECT_FALSE(event.initially_signalled());
    EXPECT_TRUE(event.name().empty());
    // A timeout of 0 only polls: an unset event answers WAIT_TIMEOUT at once instead of blocking
    // the test.
    EXPECT_EQ(::WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    event.set();
    event.wait();
    event.wait();  // manual reset: stays signalled

    expect_win32_error([](Win32Event& e) { e.set(); }, ERROR_INVALID_HANDLE, "SetEvent failed");
    expect_win32_error([](Win32Event& e) { e.wait(); }, ERROR_INVALID_HANDLE, "WaitForSingleObject failed");
    // Windows keeps mutexes and events in one namespace, so creating an event under the name of an
    // existing mutex fails with ERROR_INVALID_HANDLE. The mutex must stay open until that check is
    // done, or the name would be free again.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"zq_userhost_test_not_an_event");
    ASSERT_NE(mutex, nullptr);
    expect_win32_error([](Win32Event& e) { e.create(true, false, L"zq_userhost_test_not_an_event"); },
                       ERROR_INVALID_HANDLE, "CreateEvent failed");
    ::CloseHandle(mutex);
}

// Makes one object per test through the export. The log is emptied before creation, so the records
// seen by a test include those of the constructor.
struct ImplementationTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(records.ready()) << "log.dll must lie beside the test";
        records.clear();
        object = CreateUserProcessImplementation();
        ASSERT_NE(object, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT in SetUp gave up early, and the object is still null
        // then.
        if (object) DestroyUserProcessImplementation(object);
    }
    testlog::Records records;
    IUserProcessImplementation* object = nullptr;
};

TEST_F(ImplementationTest, GetInterfaceAnswersThreeIdsThroughTheRawTable) {
    void* primary = raw::call<void*>(object, 0, InterfaceId(contract::id::IZqBaseInterface));
    EXPECT_EQ(primary, static_cast<void*>(object));
    EXPECT_EQ(raw::call<void*>(object, 0, InterfaceId(contract::id::IUserProcessImplementation)), primary);
    // The stop event is a second interface inside the same object, so its address must differ from
    // the primary one; equal addresses would mean calls land in the wrong table.
    void* stop_event = raw::call<void*>(object, 0, InterfaceId(contract::id::IUserProcessStopEvent));
    EXPECT_NE(stop_event, nullptr);
    EXPECT_NE(stop_event, primary);

    // The mixed, half-zero and swapped ids each reuse genuine halves, so an implementation that
    // compared only one half, or ignored their order, would answer one of them.
    const InterfaceId refused[] = {
        contract::id::IServPlugin,
        contract::id::StopEventId,  // a value the object reports, not an id it answers
        {contract::id::IUserProcessImplementation.half(0), contract::id::IZqBaseInterface.half(8)},
        {contract::id::IZqBaseInterface.half(0), 0},
        {0, contract::id::IUserProcessStopEvent.half(8)},
        {contract::id::IUserProcessStopEvent.half(8), contract::id::IUserProcessStopEvent.half(0)},
    };
    for (const auto& id : refused) EXPECT_EQ(raw::call<void*>(object, 0, id), nullptr) << std::hex << id.first;

    // Every query opens its trace scope.
    const std::wstring scope = L"TandrelAgentUserProcessImplementation::GetInterface";
    int entries = 0, exits = 0;
    for (const auto& r : records.all()) {
        if (r.function != scope) continue;
        EXPECT_EQ(r.level, 32);
        // The comparison adds 1 or 0. Exit records are matched by their beginning only, since the
        // text after the bracket is not fixed.
        entries += r.text == L"-> " + scope + L"()";
        exits += r.text.rfind(L"<- " + scope + L"() [", 0) == 0;
    }
    // Three answered queries plus the six refused ones make nine, and a refusal must close its
    // scope as well.
    EXPECT_EQ(entries, 9);
    EXPECT_EQ(exits, 9);
}

// Microsoft's convention returns this struct from a member function through a hidden pointer
// passed after the object, and hands the same pointer back. The test passes that pointer itself
// and expects it as the result.
TEST_F(ImplementationTest, StopEventIdAsAMicrosoftCallerAsksForIt) {
    void* stop_event = raw::call<void*>(object, 0, InterfaceId(contract::id::IUserProcessStopEvent));
    ASSERT_NE(stop_event, nullptr);
    for (int round = 0; round < 2; ++round) {
        // Zeroed anew in each round, so the second round cannot pass on values left over from the
        // first.
        InterfaceId id{};
        EXPECT_EQ(raw::call<InterfaceId*>(stop_event, 1, &id), &id);
        EXPECT_EQ(id.first, 0xb1cc0934ec2fb510u);
        EXPECT_EQ(id.second, 0xd036eab85c994f5du);
        EXPECT_TRUE(raw::call<bool>(stop_event, 2));
        raw::call<void>(object, 3);  // OnStopping: the answers do not change
    }
}

TEST_F(ImplementationTest, DestructionThroughTheStopEventSlotFreesTheWholeObject) {
    const std::int32_t before = logging::log_dll_references.load();
    // A separate object, because the fixture still destroys its own in TearDown; the references
    // held by that one are already part of the count taken before.
    IUserProcessImplementation* second = CreateUserProcessImplementation();
    ASSERT_NE(second, nullptr);
    EXPECT_GT(logging::log_dll_references.load(), before);
    void* stop_event = raw::call<void*>(second, 0, InterfaceId(contract::id::IUserProcessStopEvent));
    // Slot 0 is the deleting destructor, and the 1 asks it to free the storage as well. Called
    // through the second interface, it must first step back to the start of the object, which the
    // returned address shows.
    EXPECT_EQ(raw::call<void*>(stop_event, 0, 1u), static_cast<void*>(second)) << "the whole object";
    EXPECT_EQ(logging::log_dll_references.load(), before) << "both log references given back";
}

TEST_F(ImplementationTest, WithoutFrameworkLibraryStartFailsWithOneRecordAndNoThread) {
    EXPECT_EQ(raw::call<std::int32_t>(object, 2), ERROR_INVALID_STATE);
    EXPECT_EQ(records.count_level(4), 1);
    const int error = records.find(upf + L"OnStarting", L"Could not initialize servmain.");
    // A search without a match gives -1, so this has to stop the test before the result is used as
    // an index.
    ASSERT_GE(error, 0);
    EXPECT_EQ(records.all()[error].level, 4);
    raw::call<void>(object, 3);  // OnStopping: nothing to join
    // No entry record means the thread function was never entered; the next line says the same of
    // the method that starts it.
    EXPECT_EQ(records.find(upf + L"framework_thread", L"-> " + upf + L"framework_thread()"), -1);
    EXPECT_EQ(records.find(upf + L"start_framework_thread", L"-> " + upf + L"start_framework_thread()"), -1);
}

TEST(UserProcessTest, StopsWithoutStartAndStopsTwice) {
    testlog::Records records;
    ASSERT_TRUE(records.ready());
    auto* process = new testprocess::TestProcess();
    // Drops what construction logged, so the level check below covers only the stopping calls.
    records.clear();
    process->OnStopping();
    EXPECT_EQ(process->hook_names(), "stopped;");
    // With no framework thread to run it, the hook comes on the thread that called OnStopping.
    EXPECT_EQ(process->hooks()[0].thread_id, ::GetCurrentThreadId());
    process->OnEndSession();
    process->OnCrash();
    // Three calls leave two hooks: one of OnEndSession and OnCrash adds none.
    EXPECT_EQ(process->hook_names(), "stopped;stopped;");
    // Only trace records: no error, no framework thread.
    for (const auto& r : records.all()) EXPECT_EQ(r.level, 32) << std::string(r.text.begin(), r.text.end());
    const int stopping = records.find(upf + L"OnStopping", L"-> " + upf + L"OnStopping()");
    const int end_session = records.find(upf + L"OnEndSession", L"-> " + upf + L"OnEndSession()");
    EXPECT_GE(stopping, 0);
    // Records are numbered in the order they were logged; being greater than an index of at least
    // 0 also proves that this one was found.
    EXPECT_GT(end_session, stopping);
    EXPECT_EQ(records.find(upf + L"framework_thread", L"-> " + upf + L"framework_thread()"), -1);
    // Destroyed through the interface's destructor slot, as DestroyUserProcessImplementation does
    // it, rather than with a plain delete.
    zq::delete_through_slot(static_cast<IUserProcessImplementation*>(process));
}

}  // namespace
