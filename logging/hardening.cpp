// What the compiler's hardening needs at run time, which MinGW-w64's runtime
// does not give: the load configuration that lets Windows randomise the
// stack cookie and enforce Control Flow Guard, the cookie and its failure
// routine, the fortified copy's check and the standard library's assertion
// handler. Every failure ends the process at once through __fastfail, as
// Microsoft's runtime does: the state is known to be corrupt, so nothing
// that could run an attacker's code (handlers, records, unwinding) runs.

#if defined(ZQ_HARDENING)

// The copy inside __memcpy_chk must be the plain one: fortified, it would
// call __memcpy_chk itself.
#undef _FORTIFY_SOURCE

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Windows' codes of __fastfail (winnt.h).
constexpr unsigned fast_fail_range_check = 8;        // FAST_FAIL_RANGE_CHECK_FAILURE
constexpr unsigned fast_fail_stack_cookie = 2;       // FAST_FAIL_STACK_COOKIE_CHECK_FAILURE
constexpr unsigned fast_fail_buffer_overrun = 0x1e;  // FAST_FAIL_INVALID_BUFFER_ACCESS

// Raises STATUS_STACK_BUFFER_OVERRUN (0xC0000409), which no handler of the
// process sees; Windows reports it to Windows Error Reporting.
[[noreturn]] void fast_fail(unsigned code) noexcept {
    __asm__ __volatile__("int $0x29" : : "c"(code) : "memory");
    __builtin_unreachable();
}

}  // namespace

// The names below are the toolchain's and Windows': reserved, and meant.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {

// The stack protector's guard. The value is the default cookie of 64-bit
// images: the loader replaces exactly that value with a random one before
// any code of this module runs, because the load configuration names it.
std::uintptr_t __stack_chk_guard = 0x00002B992DDFA232ULL;

[[noreturn]] void __stack_chk_fail() noexcept { fast_fail(fast_fail_stack_cookie); }

// The checks of -D_FORTIFY_SOURCE, for the copies whose size the compiler
// knows.
__attribute__((__noreturn__)) void __chk_fail() { fast_fail(fast_fail_buffer_overrun); }

void* __memcpy_chk(void* destination, const void* source, std::size_t bytes, std::size_t room) {
    if (bytes > room) __chk_fail();
    return std::memcpy(destination, source, bytes);
}

// Control Flow Guard's check and dispatch routines until Windows puts its
// own in: a check that lets every target through, and a dispatch that
// jumps to the target in rax. Where Windows does not enforce the guard
// (older versions, Wine) they stay so.
void zq_guard_check_icall_nop();
void zq_guard_dispatch_icall_nop();
__asm__(
    ".text\n"
    ".globl zq_guard_check_icall_nop\n"
    "zq_guard_check_icall_nop:\n"
    "    ret\n"
    ".globl zq_guard_dispatch_icall_nop\n"
    "zq_guard_dispatch_icall_nop:\n"
    "    jmp *%rax\n");

// Read-only, as in Microsoft's runtime: Windows alone writes them, at load.
__attribute__((section(".00cfg"), used)) extern const void* const __guard_check_icall_fptr =
    reinterpret_cast<const void*>(&zq_guard_check_icall_nop);
__attribute__((section(".00cfg"), used)) extern const void* const __guard_dispatch_icall_fptr =
    reinterpret_cast<const void*>(&zq_guard_dispatch_icall_nop);

// lld's tables of the guard: its symbols' addresses are the tables, and for
// the counts the numbers themselves.
extern const char __guard_fids_table[];
extern const char __guard_fids_count[];
extern const char __guard_iat_table[];
extern const char __guard_iat_count[];
extern const char __guard_longjmp_table[];
extern const char __guard_longjmp_count[];

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// IMAGE_LOAD_CONFIG_DIRECTORY64 of the Windows SDK, up to the fields this
// library fills; the pointer-sized fields hold addresses, so that the
// whole record is a constant that the linker, not code, fills in.
struct load_config_64 {
    DWORD Size;
    DWORD TimeDateStamp;
    WORD MajorVersion;
    WORD MinorVersion;
    DWORD GlobalFlagsClear;
    DWORD GlobalFlagsSet;
    DWORD CriticalSectionDefaultTimeout;
    ULONGLONG DeCommitFreeBlockThreshold;
    ULONGLONG DeCommitTotalFreeThreshold;
    ULONGLONG LockPrefixTable;
    ULONGLONG MaximumAllocationSize;
    ULONGLONG VirtualMemoryThreshold;
    ULONGLONG ProcessAffinityMask;
    DWORD ProcessHeapFlags;
    WORD CSDVersion;
    WORD DependentLoadFlags;
    ULONGLONG EditList;
    const void* SecurityCookie;
    ULONGLONG SEHandlerTable;
    ULONGLONG SEHandlerCount;
    const void* GuardCFCheckFunctionPointer;
    const void* GuardCFDispatchFunctionPointer;
    const void* GuardCFFunctionTable;
    const void* GuardCFFunctionCount;
    DWORD GuardFlags;
    WORD CodeIntegrityFlags;
    WORD CodeIntegrityCatalog;
    DWORD CodeIntegrityCatalogOffset;
    DWORD CodeIntegrityReserved;
    const void* GuardAddressTakenIatEntryTable;
    const void* GuardAddressTakenIatEntryCount;
    const void* GuardLongJumpTargetTable;
    const void* GuardLongJumpTargetCount;
    ULONGLONG DynamicValueRelocTable;
    ULONGLONG CHPEMetadataPointer;
    ULONGLONG GuardRFFailureRoutine;
    ULONGLONG GuardRFFailureRoutineFunctionPointer;
    DWORD DynamicValueRelocTableOffset;
    WORD DynamicValueRelocTableSection;
    WORD Reserved2;
    ULONGLONG GuardRFVerifyStackPointerFunctionPointer;
    DWORD HotPatchTableOffset;
    DWORD Reserved3;
    ULONGLONG EnclaveConfigurationPointer;
    ULONGLONG VolatileMetadataPointer;
    ULONGLONG GuardEHContinuationTable;
    ULONGLONG GuardEHContinuationCount;
};

static_assert(offsetof(load_config_64, SecurityCookie) == 0x58, "the SDK's layout");
static_assert(offsetof(load_config_64, GuardCFCheckFunctionPointer) == 0x70, "the SDK's layout");
static_assert(offsetof(load_config_64, GuardCFFunctionTable) == 0x80, "the SDK's layout");
static_assert(offsetof(load_config_64, GuardFlags) == 0x90, "the SDK's layout");
static_assert(offsetof(load_config_64, GuardAddressTakenIatEntryTable) == 0xa0, "the SDK's layout");
static_assert(offsetof(load_config_64, GuardLongJumpTargetTable) == 0xb0, "the SDK's layout");
static_assert(offsetof(load_config_64, GuardRFVerifyStackPointerFunctionPointer) == 0xe8, "the SDK's layout");
static_assert(offsetof(load_config_64, GuardEHContinuationCount) == 0x110, "the SDK's layout");
static_assert(sizeof(load_config_64) == 0x118, "the SDK's layout");

// IMAGE_GUARD_CF_INSTRUMENTED | IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT |
// IMAGE_GUARD_CF_LONGJUMP_TABLE_PRESENT: the calls are instrumented and the
// tables of valid targets are there (the long-jump one is empty: the
// product has no setjmp). lld checks that these are the flags it made.
constexpr DWORD guard_flags = 0x00000100 | 0x00000400 | 0x00010000;

}  // namespace

// The linker points the image's load configuration directory at this name.
extern "C" __attribute__((used, require_constant_initialization))
const load_config_64 _load_config_used = {sizeof(load_config_64),
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          &__stack_chk_guard,
                                          0,
                                          0,
                                          &__guard_check_icall_fptr,
                                          &__guard_dispatch_icall_fptr,
                                          __guard_fids_table,
                                          __guard_fids_count,
                                          guard_flags,
                                          0,
                                          0,
                                          0,
                                          0,
                                          __guard_iat_table,
                                          __guard_iat_count,
                                          __guard_longjmp_table,
                                          __guard_longjmp_count,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0};

// The handler of _GLIBCXX_ASSERTIONS: libstdc++'s own prints and aborts,
// and brings 90 KB of formatting with it.
namespace std {
// NOLINTNEXTLINE(bugprone-reserved-identifier): libstdc++'s name
__attribute__((__noreturn__)) void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept {
    fast_fail(fast_fail_range_check);
}
}  // namespace std

#endif
