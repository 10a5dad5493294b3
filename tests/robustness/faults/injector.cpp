/*
 * Swaps a module's imports for wrappers that count a call and then either pass it on or fail it.
 * The wrappers, except FreeLibrary's, hand their site's counter to strike, which compares the new
 * count with the site and number stored by arm. The hooks table ties import name, wrapper, real
 * entry and counter together, and install walks it to fill those pointers and the site map, so
 * install has to run before arm looks a site up. The module-loading wrappers also keep a tally
 * under references_lock, which references_left turns into text.
 */
#include "injector.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "support/iat_patch.h"

namespace faults {

namespace {

// The module's references to other modules, counted beside the sites.
std::mutex references_lock;
// A count can go below 0: freeing a module whose reference was taken before reset_counts makes a
// new entry at 0 and steps it to -1.
std::map<HMODULE, long> references;

// A null handle is a load that failed, injected or real, and gave the caller no reference to
// return.
void took(HMODULE module) {
    if (!module) return;
    std::lock_guard<std::mutex> hold(references_lock);
    ++references[module];
}

// The map holds these in nodes that do not move, so the site_ pointers and armed can keep
// addresses into it while install adds further entries.
struct site_state {
    std::atomic<long> calls{0};
};

// Fixed at install; read without a lock afterwards.
std::map<std::string, site_state>& sites() {
    static std::map<std::string, site_state> all;
    return all;
}

// The site and number strike looks for. A null site matches nothing, which is how disarm works.
std::atomic<const site_state*> armed{nullptr};
std::atomic<long> armed_n{0};
std::atomic<bool> hit{false};

// Counts a call of the site; true when this is the call to fail.
bool strike(site_state& site) {
    // The atomic increment gives concurrent callers distinct numbers, so one call alone gets N.
    // With N = 3, calls 1 and 2 pass, call 3 fails and call 4 passes again.
    const long n = ++site.calls;
    if (armed.load() != &site || n != armed_n.load()) return false;
    hit = true;
    return true;
}

// One site per function: its real entry, a wrapper of the same type that
// fails as the function does, and its place in the table. The wrappers
// live in this program, so their own calls go through its table, not the
// module's.
#define ZQ_FAULT_SITE(NAME, RET, PARAMS, ARGS, FAILED, ERROR)                  \
    using NAME##_fn = RET(WINAPI*) PARAMS;                                     \
    NAME##_fn real_##NAME = nullptr;                                           \
    site_state* site_##NAME = nullptr;                                         \
    RET WINAPI fake_##NAME PARAMS {                                            \
        if (strike(*site_##NAME)) {                                            \
            ::SetLastError(ERROR);                                             \
            return FAILED;                                                     \
        }                                                                      \
        return real_##NAME ARGS;                                               \
    }

// The _inner pair does the counting and failing. The table points at the outer wrappers below,
// which add the reference tally to the result.
ZQ_FAULT_SITE(LoadLibraryW_inner, HMODULE, (LPCWSTR a), (a), nullptr, ERROR_MOD_NOT_FOUND)
ZQ_FAULT_SITE(LoadLibraryExW_inner, HMODULE, (LPCWSTR a, HANDLE b, DWORD c), (a, b, c), nullptr, ERROR_MOD_NOT_FOUND)

HMODULE WINAPI fake_LoadLibraryW(LPCWSTR a) {
    // An injected failure comes back as null here, and took ignores it.
    HMODULE made = fake_LoadLibraryW_inner(a);
    took(made);
    return made;
}
HMODULE WINAPI fake_LoadLibraryExW(LPCWSTR a, HANDLE b, DWORD c) {
    HMODULE made = fake_LoadLibraryExW_inner(a, b, c);
    if (!(c & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))) took(made);
    return made;
}

// Counted, never failed: a failed FreeLibrary would only leak by the rig's hand.
using FreeLibrary_fn = BOOL(WINAPI*)(HMODULE);
FreeLibrary_fn real_FreeLibrary = nullptr;
BOOL WINAPI fake_FreeLibrary(HMODULE module) {
    {
        // The lock covers the tally only. The real FreeLibrary can run the library's detach code,
        // which must not run while references_lock is held.
        std::lock_guard<std::mutex> hold(references_lock);
        --references[module];
    }
    return real_FreeLibrary(module);
}
ZQ_FAULT_SITE(GetModuleFileNameW, DWORD, (HMODULE a, LPWSTR b, DWORD c), (a, b, c), 0, ERROR_MOD_NOT_FOUND)
ZQ_FAULT_SITE(GetModuleHandleW, HMODULE, (LPCWSTR a), (a), nullptr, ERROR_MOD_NOT_FOUND)
ZQ_FAULT_SITE(CreateEventW, HANDLE, (LPSECURITY_ATTRIBUTES a, BOOL b, BOOL c, LPCWSTR d), (a, b, c, d), nullptr,
              ERROR_NO_SYSTEM_RESOURCES)
ZQ_FAULT_SITE(CreateEventA, HANDLE, (LPSECURITY_ATTRIBUTES a, BOOL b, BOOL c, LPCSTR d), (a, b, c, d), nullptr,
              ERROR_NO_SYSTEM_RESOURCES)
ZQ_FAULT_SITE(CreateSemaphoreA, HANDLE, (LPSECURITY_ATTRIBUTES a, LONG b, LONG c, LPCSTR d), (a, b, c, d), nullptr,
              ERROR_NO_SYSTEM_RESOURCES)
ZQ_FAULT_SITE(SetEvent, BOOL, (HANDLE a), (a), FALSE, ERROR_INVALID_HANDLE)
ZQ_FAULT_SITE(ResetEvent, BOOL, (HANDLE a), (a), FALSE, ERROR_INVALID_HANDLE)
ZQ_FAULT_SITE(WaitForSingleObject, DWORD, (HANDLE a, DWORD b), (a, b), WAIT_FAILED, ERROR_INVALID_HANDLE)
ZQ_FAULT_SITE(WaitForMultipleObjects, DWORD, (DWORD a, const HANDLE* b, BOOL c, DWORD d), (a, b, c, d), WAIT_FAILED,
              ERROR_INVALID_HANDLE)
ZQ_FAULT_SITE(DuplicateHandle, BOOL, (HANDLE a, HANDLE b, HANDLE c, LPHANDLE d, DWORD e, BOOL f, DWORD g),
              (a, b, c, d, e, f, g), FALSE, ERROR_NO_SYSTEM_RESOURCES)
ZQ_FAULT_SITE(OpenProcess, HANDLE, (DWORD a, BOOL b, DWORD c), (a, b, c), nullptr, ERROR_ACCESS_DENIED)
ZQ_FAULT_SITE(GetComputerNameW, BOOL, (LPWSTR a, LPDWORD b), (a, b), FALSE, ERROR_NOT_ENOUGH_MEMORY)
ZQ_FAULT_SITE(ShellExecuteExW, BOOL, (SHELLEXECUTEINFOW * a), (a), FALSE, ERROR_CANCELLED)
ZQ_FAULT_SITE(FormatMessageA, DWORD, (DWORD a, LPCVOID b, DWORD c, DWORD d, LPSTR e, DWORD f, va_list* g),
              (a, b, c, d, e, f, g), 0, ERROR_MR_MID_NOT_FOUND)
ZQ_FAULT_SITE(MultiByteToWideChar, int, (UINT a, DWORD b, LPCCH c, int d, LPWSTR e, int f), (a, b, c, d, e, f), 0,
              ERROR_NO_UNICODE_TRANSLATION)
ZQ_FAULT_SITE(WideCharToMultiByte, int, (UINT a, DWORD b, LPCWCH c, int d, LPSTR e, int f, LPCCH g, LPBOOL h),
              (a, b, c, d, e, f, g, h), 0, ERROR_NO_UNICODE_TRANSLATION)
// secur32, reached through GetProcAddress: BOOLEAN GetUserNameExW(format, name, size).
ZQ_FAULT_SITE(GetUserNameExW, BOOLEAN, (int a, LPWSTR b, PULONG c), (a, b, c), FALSE, ERROR_NONE_MAPPED)

#undef ZQ_FAULT_SITE

// Run-time entries are wrapped where they are handed out.
using GetProcAddress_fn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetProcAddress_fn real_GetProcAddress = nullptr;
site_state* site_GetProcAddress = nullptr;
FARPROC WINAPI fake_GetProcAddress(HMODULE module, LPCSTR name) {
    // ZQ_FAULTS_TRACE: which entry each numbered lookup asks for.
    if (::GetEnvironmentVariableA("ZQ_FAULTS_TRACE", nullptr, 0) && reinterpret_cast<ULONG_PTR>(name) > 0xffff)
        std::fprintf(stderr, "GetProcAddress %ld: %s\n", site_GetProcAddress->calls.load() + 1, name);
    // The trace above prints the count plus one, the number this strike is about to assign, so a
    // printed number can be used as N for arm.
    if (strike(*site_GetProcAddress)) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    FARPROC found = real_GetProcAddress(module, name);
    // A value up to 0xffff is an ordinal and not an address, so strcmp must not read it.
    const bool by_name = reinterpret_cast<ULONG_PTR>(name) > 0xffff;
    if (found && by_name && std::strcmp(name, "GetUserNameExW") == 0) {
        // The real entry is stored before the wrapper is handed out, because the wrapper calls
        // through it. Its counter was already set by install from the row without an import name.
        real_GetUserNameExW = reinterpret_cast<GetUserNameExW_fn>(reinterpret_cast<void*>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&fake_GetUserNameExW));
    }
    return found;
}

// _beginthreadex fails with 0 and errno; the thread library turns that
// into the standard system error.
using beginthreadex_fn = std::uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned,
                                                  unsigned*);
beginthreadex_fn real_beginthreadex = nullptr;
site_state* site_beginthreadex = nullptr;
std::uintptr_t __cdecl fake_beginthreadex(void* a, unsigned b, unsigned(__stdcall* c)(void*), void* d, unsigned e,
                                          unsigned* f) {
    if (strike(*site_beginthreadex)) {
        errno = EAGAIN;
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return real_beginthreadex(a, b, c, d, e, f);
}

// The allocations, one site together.
site_state* site_allocation = nullptr;
using malloc_fn = void*(__cdecl*)(std::size_t);
using calloc_fn = void*(__cdecl*)(std::size_t, std::size_t);
using realloc_fn = void*(__cdecl*)(void*, std::size_t);
using strdup_fn = char*(__cdecl*)(const char*);
// The four wrappers advance one counter, so N runs across them: after a malloc and a calloc, N = 3
// fails a following _strdup.
malloc_fn real_malloc = nullptr;
calloc_fn real_calloc = nullptr;
realloc_fn real_realloc = nullptr;
strdup_fn real_strdup = nullptr;

void* __cdecl fake_malloc(std::size_t n) {
    if (strike(*site_allocation)) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_malloc(n);
}
void* __cdecl fake_calloc(std::size_t n, std::size_t m) {
    if (strike(*site_allocation)) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_calloc(n, m);
}
// With n == 0 the test stops before strike, so such a call does not advance the count either.
void* __cdecl fake_realloc(void* p, std::size_t n) {
    // realloc(p, 0) frees: not an allocation.
    if (n != 0 && strike(*site_allocation)) {
        // The old block is left alone and still belongs to the caller, as after a real failed
        // realloc.
        errno = ENOMEM;
        return nullptr;
    }
    return real_realloc(p, n);
}
char* __cdecl fake_strdup(const char* s) {
    if (strike(*site_allocation)) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_strdup(s);
}

// GetModuleHandleExW also empties its out-parameter when it fails.
using GetModuleHandleExW_fn = BOOL(WINAPI*)(DWORD, LPCWSTR, HMODULE*);
GetModuleHandleExW_fn real_GetModuleHandleExW = nullptr;
site_state* site_GetModuleHandleExW = nullptr;
BOOL WINAPI fake_GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
    if (strike(*site_GetModuleHandleExW)) {
        if (module) *module = nullptr;
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    const BOOL found = real_GetModuleHandleExW(flags, name, module);
    // With either of these flags the caller gets no reference that it has to give back, so
    // counting it would show up as a leak.
    if (found && module && !(flags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN)))
        took(*module);
    return found;
}

// One row per wrapped import. real and state point at the globals above, so install can fill them
// while the table itself stays const.
struct hook {
    const char* import;  // the name in the import table
    const char* site;
    void* fake;
    void** real;
    site_state** state;
};

// For rows whose import name, site name and wrapper suffix are the same. The loaders, allocations
// and _beginthreadex differ in one of these and are written out.
#define ZQ_HOOK(NAME) {#NAME, #NAME, reinterpret_cast<void*>(&fake_##NAME), reinterpret_cast<void**>(&real_##NAME), &site_##NAME}

// The order here becomes the order of site_names. Rows that share a site must stay next to each
// other.
const hook hooks[] = {
    {"malloc", "allocation", reinterpret_cast<void*>(&fake_malloc), reinterpret_cast<void**>(&real_malloc), &site_allocation},
    {"calloc", "allocation", reinterpret_cast<void*>(&fake_calloc), reinterpret_cast<void**>(&real_calloc), &site_allocation},
    {"realloc", "allocation", reinterpret_cast<void*>(&fake_realloc), reinterpret_cast<void**>(&real_realloc), &site_allocation},
    {"_strdup", "allocation", reinterpret_cast<void*>(&fake_strdup), reinterpret_cast<void**>(&real_strdup), &site_allocation},
    {"LoadLibraryW", "LoadLibraryW", reinterpret_cast<void*>(&fake_LoadLibraryW),
     reinterpret_cast<void**>(&real_LoadLibraryW_inner), &site_LoadLibraryW_inner},
    {"LoadLibraryExW", "LoadLibraryExW", reinterpret_cast<void*>(&fake_LoadLibraryExW),
     reinterpret_cast<void**>(&real_LoadLibraryExW_inner), &site_LoadLibraryExW_inner},
    ZQ_HOOK(GetProcAddress),
    ZQ_HOOK(GetModuleFileNameW),
    ZQ_HOOK(GetModuleHandleW),
    ZQ_HOOK(GetModuleHandleExW),
    ZQ_HOOK(CreateEventW),
    ZQ_HOOK(CreateEventA),
    ZQ_HOOK(CreateSemaphoreA),
    ZQ_HOOK(SetEvent),
    ZQ_HOOK(ResetEvent),
    ZQ_HOOK(WaitForSingleObject),
    ZQ_HOOK(WaitForMultipleObjects),
    ZQ_HOOK(DuplicateHandle),
    ZQ_HOOK(OpenProcess),
    ZQ_HOOK(GetComputerNameW),
    {"_beginthreadex", "_beginthreadex", reinterpret_cast<void*>(&fake_beginthreadex),
     reinterpret_cast<void**>(&real_beginthreadex), &site_beginthreadex},
    ZQ_HOOK(ShellExecuteExW),
    ZQ_HOOK(FormatMessageA),
    ZQ_HOOK(MultiByteToWideChar),
    ZQ_HOOK(WideCharToMultiByte),
    // Not in any table: handed out by the GetProcAddress wrapper.
    {nullptr, "GetUserNameExW", nullptr, nullptr, &site_GetUserNameExW},
};

#undef ZQ_HOOK

}  // namespace

const std::vector<std::string>& site_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        // Only the previous name is compared, which is enough to fold the four allocation rows
        // into one entry. A site split over distant rows would be listed twice.
        for (const hook& h : hooks)
            if (out.empty() || out.back() != h.site) out.push_back(h.site);
        return out;
    }();
    return names;
}

void install(HMODULE module) {
    // The counter pointer is set before the import is patched, since a wrapper dereferences it on
    // its first call.
    for (const hook& h : hooks) {
        *h.state = &sites()[h.site];
        if (!h.import) continue;
        // The real entry is known only once patch returns, so the module should not be making
        // calls while install runs. On null the real pointer keeps its value.
        if (void* original = iat::patch(module, h.import, h.fake)) *h.real = original;
    }
    if (void* original = iat::patch(module, "FreeLibrary", reinterpret_cast<void*>(&fake_FreeLibrary)))
        real_FreeLibrary = reinterpret_cast<FreeLibrary_fn>(original);
}

// Does not reset the counter: N is compared with the calls since reset_counts. If the site already
// stands at 5, arming it with 3 fails nothing. An unknown site makes at throw std::out_of_range.
void arm(const std::string& site, long n) {
    hit = false;
    // Stored before armed, because strike reads armed first: a call that sees the newly chosen
    // site then also sees its number.
    armed_n = n;
    armed = &sites().at(site);
}

// Leaves the hit flag and the counts, so injected and calls still answer for the run that just
// ended.
void disarm() { armed = nullptr; }

// Does not disarm. A site that is still armed fails again at the Nth call after the reset.
void reset_counts() {
    hit = false;
    for (auto& entry : sites()) entry.second.calls = 0;
    std::lock_guard<std::mutex> hold(references_lock);
    references.clear();
}

std::string references_left() {
    std::lock_guard<std::mutex> hold(references_lock);
    std::string out;
    for (const auto& entry : references) {
        // Negative counts are reported too, not just references still held.
        if (entry.second == 0) continue;
        // If the lookup returns 0, one character of this preset buffer is taken, so the entry
        // still appears in the result, as "?:1," for example.
        wchar_t name[MAX_PATH] = L"?";
        const DWORD n = ::GetModuleFileNameW(entry.first, name, MAX_PATH);
        std::wstring path(name, n ? n : 1);
        // Without a backslash npos + 1 wraps to 0 and the whole text is kept. C:\dir\a.dll held
        // twice gives "a.dll:2,".
        path = path.substr(path.find_last_of(L'\\') + 1);
        out += std::string(path.begin(), path.end()) + ":" + std::to_string(entry.second) + ",";
    }
    return out;
}

// Uses find and not operator[], which would insert an unknown name into a map that is read without
// a lock.
long calls(const std::string& site) {
    auto found = sites().find(site);
    return found == sites().end() ? 0 : found->second.calls.load();
}

// Stays true after the failing call until the next arm or reset_counts.
bool injected() { return hit; }

}  // namespace faults
