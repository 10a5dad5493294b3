// log.dll in Microsoft's ABI: takes the agent's records with their va_list
// and formats them with msvcrt's _vsnwprintf, one line per record, into the
// file named by ZQ_LOG_FILE (default tandrel_agent.log beside this DLL).
// ZQ_LOG_ENABLED=0 makes LogIsEnabled answer false; as a bool, so only AL
// carries the answer.

#include "runtime/msabi_runtime.h"

namespace {

// Appends text lines to a log file whose path is settled once, when the library is attached.
// LogWrite expands the caller's format and arguments and passes the text to append_line, which
// puts time, thread id and level in front, converts the line to UTF-8 and writes it; the other
// logging entries send their own text down the same path. The file is opened and closed again for
// each line, so no handle is kept between calls. LogIsEnabled only answers its caller: LogWrite
// does not consult it.
wchar_t log_path[MAX_PATH * 2];
CRITICAL_SECTION file_lock;
LONG inits = 0;

void append_line(const wchar_t* function, const wchar_t* text, int32_t level) {
    wchar_t line[4096];
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    wchar_t head[96];
    const wchar_t head_format[] = L"%04u-%02u-%02u %02u:%02u:%02u.%03u [%6lu] %2d | ";
    // _snwprintf is not declared by the runtime; build the head through a
    // va_list of our own.
    struct head_args {
        static int make(wchar_t* out, size_t n, const wchar_t* format, ...) {
            va_list a;
            va_start(a, format);
            const int r = _vsnwprintf(out, n, format, a);
            va_end(a);
            return r;
        }
    };
    head_args::make(head, 95, head_format, now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                    now.wMilliseconds, static_cast<unsigned long>(::GetCurrentThreadId()), static_cast<int>(level));
    // _vsnwprintf leaves out the terminator when the text fills the 95 characters it was allowed,
    // so the 96th element is set by hand.
    head[95] = L'\0';
    msabi::copy(line, 4096, head);
    msabi::append(line, 4096, function);
    msabi::append(line, 4096, L": ");
    msabi::append(line, 4096, text);
    msabi::append(line, 4096, L"\r\n");

    // One buffer shared by all threads, so it may be touched only while file_lock is held. A
    // UTF-16 unit needs at most three bytes in UTF-8, so a full line of 4096 units fits.
    static char utf8[4096 * 3];
    ::EnterCriticalSection(&file_lock);
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, nullptr, nullptr);
    HANDLE file = ::CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The input length of -1 makes n include the terminating null, hence n - 1 bytes are written.
    // A failed conversion gives 0 and writes nothing.
    if (file != INVALID_HANDLE_VALUE && n > 1) {
        DWORD written = 0;
        ::WriteFile(file, utf8, static_cast<DWORD>(n - 1), &written, nullptr);
    }
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    ::LeaveCriticalSection(&file_lock);
}

}  // namespace

void zq_dll_attach(HINSTANCE instance) {
    ::InitializeCriticalSection(&file_lock);
    if (!::GetEnvironmentVariableW(L"ZQ_LOG_FILE", log_path, MAX_PATH * 2)) {
        msabi::module_folder(instance, log_path, MAX_PATH * 2);
        msabi::append(log_path, MAX_PATH * 2, L"tandrel_agent.log");
    }
}

void zq_dll_detach() { ::DeleteCriticalSection(&file_lock); }

extern "C" {

__declspec(dllexport) int32_t LogInit() {
    ::InterlockedIncrement(&inits);
    append_line(L"log.dll", L"LogInit (Microsoft ABI)", 16);
    return 0;
}

__declspec(dllexport) int32_t LogWrite(uint16_t depth_step, const int32_t* level, HMODULE module,
                                       const wchar_t* function, const wchar_t* format, va_list arguments) {
    (void)depth_step;
    (void)module;
    wchar_t text[2048];
    int n = format ? _vsnwprintf(text, 2047, format, arguments) : 0;
    // A negative result is how _vsnwprintf reports text that is too long. The buffer then holds
    // the first 2047 characters, and the terminator goes into the last element, index 2047.
    if (n < 0) n = 2047;
    text[n] = L'\0';
    append_line(function ? function : L"", text, level ? *level : -1);
    return 0;
}

__declspec(dllexport) bool LogIsEnabled() {
    wchar_t value[16];
    // An unset or empty variable counts as enabled, and so does a word not listed below, such as
    // "1". Case does not matter: "OFF" disables too.
    if (!::GetEnvironmentVariableW(L"ZQ_LOG_ENABLED", value, 16)) return true;
    return !(wcscmp(value, L"0") == 0 || _wcsicmp(value, L"false") == 0 || _wcsicmp(value, L"off") == 0 ||
             _wcsicmp(value, L"no") == 0);
}

__declspec(dllexport) int32_t LogDeinit() {
    append_line(L"log.dll", L"LogDeinit", 16);
    return 0;
}

__declspec(dllexport) int32_t LogUninitDeskMetrics() { return 0; }

__declspec(dllexport) int32_t LogRemoveModule(const char* name) {
    wchar_t wide[256];
    ::MultiByteToWideChar(CP_UTF8, 0, name ? name : "", -1, wide, 256);
    append_line(L"log.dll", wide, 16);
    return 0;
}

}  // extern "C"
