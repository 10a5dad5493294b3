/*
 * Checks the win32 owner and lock wrappers by their visible effects: which values get closed and
 * in what order, what the thread's last error is afterwards, and who can take a lock while a guard
 * lives. The owner tests use fake close functions on plain ints, so a close can be recorded or
 * made to fail at will. The lock tests open inner scopes to end guards at a chosen point, then
 * probe the lock from outside the guard or from a second thread.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/spin_lock_peer.h"
#include "win32/owners.h"

namespace {

// At namespace scope because the close function is a template argument and cannot carry state;
// entries stand in closing order, so a test must clear it first.
std::vector<int> closed;
void record_close(int value) noexcept { closed.push_back(value); }
using counted = win32::unique_owner<int, &record_close, -1>;

TEST(UniqueOwner, ClosesOnceWhateverPathTheValueTakes) {
    closed.clear();
    {
        counted empty;
        EXPECT_FALSE(empty);
        EXPECT_EQ(empty.get(), -1);
        counted first{1};
        counted second{std::move(first)};
        EXPECT_FALSE(first) << "a move empties the source";
        EXPECT_EQ(second.get(), 1);
        counted third{3};
        third = std::move(second);  // closes 3, takes 1
        EXPECT_EQ(closed, std::vector<int>({3}));
        counted kept{4};
        const int released = kept.release();
        EXPECT_EQ(released, 4);
        EXPECT_FALSE(kept);
        counted zero{0};  // 0 is a value like any other when -1 means none
        EXPECT_TRUE(zero);
        zero.reset(5);
        EXPECT_EQ(closed, std::vector<int>({3, 0}));
    }
    // Locals die in reverse order: zero closes 5, kept is empty, third closes 1, and the
    // moved-from second and first add nothing.
    EXPECT_EQ(closed, std::vector<int>({3, 0, 5, 1})) << "4 was released, so never closed";
}

TEST(UniqueOwner, HandleOwnsNeitherNullNorInvalidHandleValue) {
    EXPECT_FALSE(win32::handle{});
    EXPECT_FALSE(win32::handle{INVALID_HANDLE_VALUE});
    win32::event_handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ASSERT_TRUE(event);
    HANDLE raw = event.get();
    event.reset();
    EXPECT_FALSE(::SetEvent(raw)) << "the event was closed";
}

// A close that fails, as CloseHandle of a handle already closed does, sets
// its own error; the owner's caller must still read the failed step's.
void failing_close(int) noexcept { ::SetLastError(ERROR_INVALID_HANDLE); }

TEST(UniqueOwner, ResetAndDestructionKeepTheThreadsLastError) {
    using failing = win32::unique_owner<int, &failing_close, -1>;
    {
        failing owner{1};
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        // Closing 1 sets ERROR_INVALID_HANDLE, so the check passes only if reset puts the earlier
        // error back. The owner then holds 2, which gives the destructor something to close.
        owner.reset(2);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "reset";
        ::SetLastError(ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "destructor";
}

TEST(SpinLock, GuardsExcludeEachOtherAndReleaseOnScopeEnd) {
    static win32::spin_lock lock;  // constant-initialised, as the log binding's
    EXPECT_FALSE(testpeer::held(lock));
    // Unguarded, the read-pause-write below loses increments at once.
    int count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                win32::spin_lock::guard hold{lock};
                // If two threads both read 7 here, both would write 8 and one increment would be
                // lost; 4 threads times 200 rounds reach 800 only when the guard spans read and
                // write.
                const int seen = count;
                ::Sleep(0);
                count = seen + 1;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count, 800);
    EXPECT_FALSE(testpeer::held(lock));
    {
        win32::spin_lock::guard hold{lock};
        EXPECT_TRUE(testpeer::held(lock));
    }
    EXPECT_FALSE(testpeer::held(lock));
}

TEST(GetProc, ResolvesTypedEntriesAndAnswersNullForMissingOnes) {
    win32::module_handle kernel{::LoadLibraryW(L"kernel32.dll")};
    ASSERT_TRUE(kernel);
    auto tick = win32::get_proc<DWORD(WINAPI*)()>(kernel.get(), "GetTickCount");
    ASSERT_NE(tick, nullptr);
    EXPECT_GT(tick(), 0u);
    EXPECT_EQ(win32::get_proc<FARPROC>(kernel.get(), "NoSuchEntryAnywhere"), nullptr);
}

TEST(SrwLock, SharedGuardsCoexistAndAnExclusiveOneWaitsForThem) {
    win32::srw_lock lock;
    {
        win32::srw_lock::shared_guard first{lock};
        win32::srw_lock::shared_guard second{lock};
        EXPECT_FALSE(::TryAcquireSRWLockExclusive(lock.native()));
    }
    std::atomic<bool> releasing{false};
    // Declared outside the scope because the join must come after the exclusive guard ends;
    // joining inside it would deadlock.
    std::thread other;
    {
        win32::srw_lock::exclusive_guard hold{lock};
        other = std::thread([&] {
            win32::srw_lock::shared_guard shared{lock};
            EXPECT_TRUE(releasing.load()) << "the shared guard waited for the exclusive one";
        });
        ::Sleep(50);
        // Set while the lock is still held, so a shared guard that really waited reads true
        // however the threads are scheduled.
        releasing = true;
    }
    other.join();
    EXPECT_TRUE(::TryAcquireSRWLockExclusive(lock.native())) << "every guard released";
    ::ReleaseSRWLockExclusive(lock.native());
}

TEST(SrwLock, TryAcquireExclusiveFailsWhileHeldAndAnAdoptingGuardReleases) {
    win32::srw_lock lock;
    {
        win32::srw_lock::shared_guard shared{lock};
        EXPECT_FALSE(lock.try_acquire_exclusive());
    }
    {
        ASSERT_TRUE(lock.try_acquire_exclusive());
        // Takes over the lock already acquired above; acquiring again would hang, as SRW locks are
        // not recursive.
        win32::srw_lock::exclusive_guard hold{lock, std::adopt_lock};
        EXPECT_FALSE(::TryAcquireSRWLockShared(lock.native())) << "the guard holds the lock";
    }
    EXPECT_TRUE(::TryAcquireSRWLockExclusive(lock.native())) << "the guard released it";
    ::ReleaseSRWLockExclusive(lock.native());
}

TEST(CriticalSection, GuardIsReentrantOnItsThreadAndReleasesOnScopeEnd) {
    win32::critical_section section;
    {
        win32::critical_section::guard outer{section};
        win32::critical_section::guard inner{section};
    }
    bool entered = false;
    // Needs another thread, since this one could re-enter a section it still held. An entry left
    // behind would show as a hang in the join.
    std::thread other([&] {
        win32::critical_section::guard hold{section};
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

}  // namespace
