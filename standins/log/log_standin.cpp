// A stand-in for the suite's log library: appends one readable line per
// record to a text file, and keeps the records where a test can read them.
//
// Settings (environment):
//   ZQ_LOG_FILE     the text file; default tandrel_agent.log beside this DLL
//   ZQ_LOG_ENABLED  "0" makes LogIsEnabled answer false; default true
//
// Variants built from this file leave out LogWrite (ZQ_LOG_WITHOUT_WRITE)
// or LogIsEnabled (ZQ_LOG_WITHOUT_ISENABLED).

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "log_test_api.h"

#define LOG_EXPORT extern "C" __declspec(dllexport)

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

std::mutex state_lock;
std::vector<LogTestRecord> records;
LogTestCounters counters{};
std::string events;
std::atomic<bool> enabled_override_set{false};
std::atomic<bool> enabled_override{true};
thread_local std::int32_t thread_depth = 0;

// The Windows wide printf family: %s wide, %S narrow. MinGW's own printf
// reads %s as narrow in wide functions, so the system's is used.
using vsnwprintf_fn = int (*)(wchar_t*, std::size_t, const wchar_t*, va_list);
vsnwprintf_fn windows_vsnwprintf() {
    static vsnwprintf_fn fn = reinterpret_cast<vsnwprintf_fn>(
        reinterpret_cast<void*>(::GetProcAddress(::LoadLibraryW(L"msvcrt.dll"), "_vsnwprintf")));
    return fn;
}

std::wstring log_file_path() {
    wchar_t buffer[32768];
    DWORD n = ::GetEnvironmentVariableW(L"ZQ_LOG_FILE", buffer, 32768);
    if (n > 0 && n < 32768) return std::wstring(buffer, n);
    n = ::GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), buffer, 32768);
    std::wstring path(buffer, n);
    const auto slash = path.find_last_of(L'\\');
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"tandrel_agent.log";
}

void append_line(const std::wstring& line) {
    // UTF-8, one line per record, opened per record so that readers see it at once.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                            nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &utf8[0], bytes, nullptr, nullptr);
    HANDLE file = ::CreateFileW(log_file_path().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    ::CloseHandle(file);
}

void copy_text(wchar_t* target, std::size_t size, const wchar_t* source) {
    std::size_t n = 0;
    if (source)
        for (; n + 1 < size && source[n]; ++n) target[n] = source[n];
    target[n] = L'\0';
}

}  // namespace

LOG_EXPORT std::int32_t LogInit() {
    std::lock_guard<std::mutex> guard(state_lock);
    ++counters.init;
    events += "init;";
    return 0;
}

LOG_EXPORT std::int32_t LogDeinit() {
    std::lock_guard<std::mutex> guard(state_lock);
    ++counters.deinit;
    events += "deinit;";
    return 0;
}

LOG_EXPORT std::int32_t LogUninitDeskMetrics() {
    std::lock_guard<std::mutex> guard(state_lock);
    ++counters.uninit_desk_metrics;
    events += "uninit;";
    return 0;
}

LOG_EXPORT std::int32_t LogRemoveModule(const char* name) {
    std::lock_guard<std::mutex> guard(state_lock);
    ++counters.remove_module;
    events += "remove:";
    events += name ? name : "(null)";
    events += ";";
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
    LogTestRecord record{};
    record.depth_step = depth_step;
    record.level = level ? *level : -1;
    record.module = module;
    record.thread_id = ::GetCurrentThreadId();
    copy_text(record.function, 260, function);
    copy_text(record.format, 260, format);
    std::vector<wchar_t> text(65536);
    if (format) {
        const int n = windows_vsnwprintf()(text.data(), text.size() - 1, format, arguments);
        if (n < 0) text[text.size() - 1] = L'\0';
    }
    copy_text(record.text, 4096, text.data());

    // Entry records indent what follows; exit records are written at the
    // depth of their entry.
    if (depth_step == 0xFFFF) --thread_depth;
    const std::int32_t indent = thread_depth < 0 ? 0 : thread_depth;
    if (depth_step == 1) ++thread_depth;
    record.depth = thread_depth;

    SYSTEMTIME now;
    ::GetLocalTime(&now);
    wchar_t head[96];
    std::swprintf(head, 96, L"%04u-%02u-%02u %02u:%02u:%02u.%03u [%5lu] L%-2d ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                  static_cast<unsigned long>(record.thread_id), static_cast<int>(record.level));
    std::wstring line = head;
    line.append(static_cast<std::size_t>(indent) * 2, L' ');
    line += function ? function : L"";
    line += L": ";
    line += text.data();
    line += L"\r\n";

    {
        std::lock_guard<std::mutex> guard(state_lock);
        ++counters.writes;
        records.push_back(record);
    }
    append_line(line);
    return 0;
}

LOG_ISENABLED_LINKAGE bool LogIsEnabled() {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        ++counters.is_enabled;
    }
    if (enabled_override_set.load()) return enabled_override.load();
    wchar_t value[8];
    const DWORD n = ::GetEnvironmentVariableW(L"ZQ_LOG_ENABLED", value, 8);
    return !(n == 1 && value[0] == L'0');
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

LOG_EXPORT bool LogTestGetRecord(std::int32_t index, LogTestRecord* record) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (!record || index < 0 || static_cast<std::size_t>(index) >= records.size()) return false;
    *record = records[static_cast<std::size_t>(index)];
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
        const std::size_t n = events.size() < static_cast<std::size_t>(size - 1) ? events.size() : static_cast<std::size_t>(size - 1);
        std::memcpy(buffer, events.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<std::int32_t>(events.size());
}

LOG_EXPORT void LogTestSetEnabled(bool enabled) {
    enabled_override.store(enabled);
    enabled_override_set.store(true);
}
