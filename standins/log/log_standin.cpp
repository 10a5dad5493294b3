// A stand-in for the suite's log library: appends one readable line per
// record to a text file, and keeps the records where a test can read them.
//
// Settings (environment, read at every record, so they may change at run time):
//   ZQ_LOG_FILE     the text file; default tandrel_agent.log beside this DLL
//   ZQ_LOG_ENABLED  "0", "false", "off" or "no" make LogIsEnabled answer false;
//                   anything else, or nothing, answers true
//
// A line reads: time, thread id, level, then the function name indented by
// the writing thread's running depth, and the message:
//   2024-05-01 12:00:00.123 [  1234] 32 |   TandrelAgentPlugin::Init: -> TandrelAgentPlugin::Init()
//
// Variants built from this file leave out LogWrite (ZQ_LOG_WITHOUT_WRITE)
// or LogIsEnabled (ZQ_LOG_WITHOUT_ISENABLED).

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "log_test_api.h"

#define LOG_EXPORT extern "C" __declspec(dllexport)

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// What is kept of a record; copied into a LogTestRecord when a test asks.
struct kept_record {
    std::uint16_t depth_step;
    std::int32_t level;
    HMODULE module;
    std::uint32_t thread_id;
    std::int32_t depth;
    std::wstring function;
    std::wstring format;
    std::wstring text;
};

// Beyond this the records are only counted, so that a long run does not
// grow without bound; the file gets every record.
constexpr std::size_t max_kept_records = 100000;

std::mutex state_lock;  // records, counters, events
std::vector<kept_record> records;
LogTestCounters counters{};
std::string events;
std::atomic<bool> enabled_override_set{false};
std::atomic<bool> enabled_override{true};
std::mutex file_lock;  // one whole line at a time
// The writing thread's running depth, in a Win32 TLS slot: a C++
// thread_local here goes through the static runtime's emulated TLS, which
// leaves a block behind for every living thread each time this library is
// unloaded.
DWORD depth_slot = TLS_OUT_OF_INDEXES;
std::int32_t thread_depth_get() {
    return depth_slot == TLS_OUT_OF_INDEXES
               ? 0
               : static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(::TlsGetValue(depth_slot)));
}
void thread_depth_set(std::int32_t depth) {
    if (depth_slot != TLS_OUT_OF_INDEXES) ::TlsSetValue(depth_slot, reinterpret_cast<void*>(static_cast<std::intptr_t>(depth)));
}

// Tells the binding calls to the host program's sink, if it exports one:
// it outlives this library, so it also sees the unloading.
void notify_sink(const char* event) {
    using sink_fn = void (*)(const char*);
    auto sink = reinterpret_cast<sink_fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(nullptr), "LogTestEventSink")));
    if (sink) sink(event);
}

void note_event(const std::string& event) {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        events += event;
        events += ';';
    }
    notify_sink(event.c_str());
}

// The Windows wide printf family (%s wide, %S narrow, %I64d): MinGW's own
// printf reads %s as narrow in wide functions, so the system's is used.
struct windows_printf {
    int (*count)(const wchar_t*, va_list) = nullptr;
    int (*format)(wchar_t*, std::size_t, const wchar_t*, va_list) = nullptr;
};

windows_printf load_printf_family() {
    windows_printf f;
    HMODULE crt = ::GetModuleHandleW(L"msvcrt.dll");
    if (!crt) crt = ::LoadLibraryW(L"msvcrt.dll");
    if (crt) {
        f.count = reinterpret_cast<decltype(f.count)>(reinterpret_cast<void*>(::GetProcAddress(crt, "_vscwprintf")));
        f.format = reinterpret_cast<decltype(f.format)>(reinterpret_cast<void*>(::GetProcAddress(crt, "_vsnwprintf")));
    }
    return f;
}

// Set up when the library loads: a function-local static would take the
// static runtime's guard, whose thread record is lost at every unload.
const windows_printf printf_functions = load_printf_family();

const windows_printf& printf_family() { return printf_functions; }

std::wstring format_message(const wchar_t* format, va_list arguments) {
    if (!format) return {};
    const windows_printf& f = printf_family();
    if (!f.count || !f.format) return format;  // no formatter: the format at least tells what happened
    va_list counting;
    va_copy(counting, arguments);
    const int n = f.count(format, counting);
    va_end(counting);
    if (n < 0) return std::wstring(L"(bad format) ") + format;
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int written = f.format(&text[0], text.size(), format, arguments);
    text.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return text;
}

std::wstring environment(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(name, &value[0], size);
    value.resize(n < size ? n : 0);
    return value;
}

std::wstring log_file_path() {
    std::wstring path = environment(L"ZQ_LOG_FILE");
    if (!path.empty()) return path;
    std::vector<wchar_t> buffer(32768);
    const DWORD n = ::GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), buffer.data(),
                                         static_cast<DWORD>(buffer.size()));
    path.assign(buffer.data(), n < buffer.size() ? n : 0);
    const auto slash = path.find_last_of(L'\\');
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"tandrel_agent.log";
}

void append_line(const std::wstring& line) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                            nullptr, nullptr);
    if (bytes <= 0) return;
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &utf8[0], bytes, nullptr, nullptr);
    const std::wstring path = log_file_path();
    // Opened per record, so that readers see each line at once and the place
    // may change while the program runs.
    std::lock_guard<std::mutex> guard(file_lock);
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    ::CloseHandle(file);
}

void copy_text(wchar_t* target, std::size_t size, const std::wstring& source) {
    const std::size_t n = source.size() < size - 1 ? source.size() : size - 1;
    std::wmemcpy(target, source.data(), n);
    target[n] = L'\0';
}

bool enabled_setting() {
    std::wstring value = environment(L"ZQ_LOG_ENABLED");
    for (auto& c : value) c = static_cast<wchar_t>(::towlower(c));
    return !(value == L"0" || value == L"false" || value == L"off" || value == L"no");
}

}  // namespace

// libstdc++ (linked statically) takes a 73 KB emergency exception pool at
// load and never frees it; given back on FreeLibrary, so that a host that
// loads this library again and again does not lose it each time.
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        depth_slot = ::TlsAlloc();
        notify_sink("attach");
    }
    if (reason == DLL_PROCESS_DETACH) {
        notify_sink("detach");
        if (depth_slot != TLS_OUT_OF_INDEXES) ::TlsFree(depth_slot);
    }
    if (reason == DLL_PROCESS_DETACH && !reserved) __gnu_cxx::__freeres();
    return TRUE;
}

LOG_EXPORT std::int32_t LogInit() {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        ++counters.init;
    }
    note_event("init");
    return 0;
}

LOG_EXPORT std::int32_t LogDeinit() {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        ++counters.deinit;
    }
    note_event("deinit");
    return 0;
}

LOG_EXPORT std::int32_t LogUninitDeskMetrics() {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        ++counters.uninit_desk_metrics;
    }
    note_event("uninit");
    return 0;
}

LOG_EXPORT std::int32_t LogRemoveModule(const char* name) {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        ++counters.remove_module;
    }
    note_event(std::string("remove:") + (name ? name : "(null)"));
    return 0;
}

// A variant without an export keeps the function, unexported.
#if defined(ZQ_LOG_WITHOUT_WRITE)
#define LOG_WRITE_LINKAGE [[maybe_unused]] static
#else
#define LOG_WRITE_LINKAGE LOG_EXPORT
#endif
#if defined(ZQ_LOG_WITHOUT_ISENABLED)
#define LOG_ISENABLED_LINKAGE [[maybe_unused]] static
#else
#define LOG_ISENABLED_LINKAGE LOG_EXPORT
#endif

LOG_WRITE_LINKAGE std::int32_t LogWrite(std::uint16_t depth_step, const std::int32_t* level, HMODULE module,
                                        const wchar_t* function, const wchar_t* format, va_list arguments) {
    try {
        kept_record record{depth_step, level ? *level : -1, module, ::GetCurrentThreadId(), 0,
                           function ? function : L"", format ? format : L"", format_message(format, arguments)};

        // Entry records indent what follows; an exit record stands at the
        // depth of its entry.
        std::int32_t thread_depth = thread_depth_get();
        if (depth_step == 0xFFFF && thread_depth > 0) --thread_depth;
        const std::int32_t indent = thread_depth;
        if (depth_step == 1) ++thread_depth;
        thread_depth_set(thread_depth);
        record.depth = thread_depth;

        SYSTEMTIME now;
        ::GetLocalTime(&now);
        wchar_t head[96];
        std::swprintf(head, 96, L"%04u-%02u-%02u %02u:%02u:%02u.%03u [%6lu] %2d | ", now.wYear, now.wMonth, now.wDay,
                      now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                      static_cast<unsigned long>(record.thread_id), static_cast<int>(record.level));
        std::wstring line = head;
        line.append(static_cast<std::size_t>(indent) * 2, L' ');
        line += record.function;
        line += L": ";
        line += record.text;
        line += L"\r\n";

        {
            std::lock_guard<std::mutex> guard(state_lock);
            ++counters.writes;
            if (records.size() < max_kept_records) records.push_back(std::move(record));
        }
        append_line(line);
        return 0;
    } catch (...) {
        return static_cast<std::int32_t>(0x8007000Eu);  // E_OUTOFMEMORY; nothing may leave this library
    }
}

LOG_ISENABLED_LINKAGE bool LogIsEnabled() {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        ++counters.is_enabled;
    }
    if (enabled_override_set.load()) return enabled_override.load();
    try {
        return enabled_setting();
    } catch (...) {
        return true;
    }
}

// Looked up by the binding, never called by it.
LOG_EXPORT std::int32_t LogApplySettings() { return 0; }
LOG_EXPORT std::int32_t LogSetSettingsFile() { return 0; }
LOG_EXPORT std::int32_t LogEnable() { return 0; }
LOG_EXPORT std::int32_t LogSetLevel() { return 0; }
LOG_EXPORT std::int32_t LogSetPath() { return 0; }
LOG_EXPORT std::int32_t LogSetType() { return 0; }
LOG_EXPORT std::int32_t LogSetMode() { return 0; }
LOG_EXPORT std::int32_t LogSetMaxSize() { return 0; }
LOG_EXPORT std::int32_t LogSetDepth() { return 0; }
LOG_EXPORT std::int32_t LogMonitorSettings() { return 0; }
LOG_EXPORT std::int32_t LogTrackEvent() { return 0; }
LOG_EXPORT std::int32_t LogTrackEventData() { return 0; }
LOG_EXPORT std::int32_t LogGetLevel() { return 32; }

// For tests.
LOG_EXPORT std::int32_t LogTestRecordCount() {
    std::lock_guard<std::mutex> guard(state_lock);
    return static_cast<std::int32_t>(records.size());
}

LOG_EXPORT bool LogTestGetRecord(std::int32_t index, LogTestRecord* out) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (!out || index < 0 || static_cast<std::size_t>(index) >= records.size()) return false;
    const kept_record& record = records[static_cast<std::size_t>(index)];
    out->depth_step = record.depth_step;
    out->level = record.level;
    out->module = record.module;
    out->thread_id = record.thread_id;
    out->depth = record.depth;
    copy_text(out->function, sizeof out->function / sizeof(wchar_t), record.function);
    copy_text(out->format, sizeof out->format / sizeof(wchar_t), record.format);
    copy_text(out->text, sizeof out->text / sizeof(wchar_t), record.text);
    return true;
}

LOG_EXPORT void LogTestClear() {
    std::lock_guard<std::mutex> guard(state_lock);
    records.clear();
    counters = LogTestCounters{};
    events.clear();
}

LOG_EXPORT void LogTestGetCounters(LogTestCounters* out) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (out) *out = counters;
}

LOG_EXPORT std::int32_t LogTestGetEvents(char* buffer, std::int32_t size) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (buffer && size > 0) {
        const std::size_t n =
            events.size() < static_cast<std::size_t>(size - 1) ? events.size() : static_cast<std::size_t>(size - 1);
        std::memcpy(buffer, events.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<std::int32_t>(events.size());
}

LOG_EXPORT void LogTestSetEnabled(bool enabled) {
    enabled_override.store(enabled);
    enabled_override_set.store(true);
}

LOG_EXPORT void LogTestResetEnabled() { enabled_override_set.store(false); }
