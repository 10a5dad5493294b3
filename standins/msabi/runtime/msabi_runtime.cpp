// See msabi_runtime.h. Everything a Microsoft-ABI object file asks of a C
// runtime when built without exceptions, RTTI or thread-safe statics.

#include "msabi_runtime.h"

// Static initialisers: clang puts them between these two markers, which
// lld-link sorts by section name.
using initialiser = void (*)();
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XCA")) initialiser crt_first_initialiser = nullptr;
__declspec(allocate(".CRT$XCZ")) initialiser crt_last_initialiser = nullptr;

extern "C" int _fltused = 0;

namespace {

// Destructors of statics, run in reverse at the end. Peers keep few.
initialiser exit_functions[64];
int exit_count = 0;

}  // namespace

void msabi_run_initialisers() {
    for (initialiser* f = &crt_first_initialiser + 1; f < &crt_last_initialiser; ++f)
        if (*f) (*f)();
}

void msabi_run_exit_functions() {
    while (exit_count > 0) exit_functions[--exit_count]();
}

extern "C" int __cdecl atexit(initialiser function) {
    if (exit_count == 64) return -1;
    exit_functions[exit_count++] = function;
    return 0;
}

extern "C" int __cdecl _purecall() {
    msabi::print("msabi runtime: pure virtual call\n");
    ::ExitProcess(3);
}

// Probes each page of a large frame in turn, as Windows' guard page needs;
// RAX holds the frame size and the caller moves RSP itself.
asm(".globl __chkstk\n"
    "__chkstk:\n"
    "  pushq %rcx\n"
    "  pushq %rax\n"
    "  leaq 24(%rsp), %rcx\n"
    "  cmpq $0x1000, %rax\n"
    "  jb 2f\n"
    "1:\n"
    "  subq $0x1000, %rcx\n"
    "  testq %rcx, (%rcx)\n"
    "  subq $0x1000, %rax\n"
    "  cmpq $0x1000, %rax\n"
    "  ja 1b\n"
    "2:\n"
    "  subq %rax, %rcx\n"
    "  testq %rcx, (%rcx)\n"
    "  popq %rax\n"
    "  popq %rcx\n"
    "  ret\n");

void* operator new(size_t size) {
    void* block = ::HeapAlloc(::GetProcessHeap(), 0, size ? size : 1);
    if (!block) {
        msabi::print("msabi runtime: out of memory\n");
        ::ExitProcess(3);
    }
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept {
    if (block) ::HeapFree(::GetProcessHeap(), 0, block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }

namespace msabi {

void vprint(const char* format, va_list arguments) {
    char buffer[2048];
    int n = _vsnprintf(buffer, sizeof buffer - 1, format, arguments);
    if (n < 0) n = sizeof buffer - 1;
    buffer[n] = '\0';
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), buffer, static_cast<DWORD>(n), &written, nullptr);
}

void print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprint(format, arguments);
    va_end(arguments);
}

void copy(char* to, size_t size, const char* from) {
    size_t i = 0;
    for (; from && from[i] && i + 1 < size; ++i) to[i] = from[i];
    to[i] = '\0';
}

void copy(wchar_t* to, size_t size, const wchar_t* from) {
    size_t i = 0;
    for (; from && from[i] && i + 1 < size; ++i) to[i] = from[i];
    to[i] = L'\0';
}

void append(wchar_t* to, size_t size, const wchar_t* from) {
    const size_t n = wcslen(to);
    if (n < size) copy(to + n, size - n, from);
}

const char* narrow(const wchar_t* text, char* buffer, int size) {
    buffer[0] = '\0';
    if (text && ::WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, nullptr, nullptr) == 0) buffer[0] = '\0';
    return buffer;
}

void module_folder(HMODULE module, wchar_t* folder, DWORD size) {
    const DWORD n = ::GetModuleFileNameW(module, folder, size);
    DWORD cut = 0;
    for (DWORD i = 0; i < n && i < size; ++i)
        if (folder[i] == L'\\') cut = i + 1;
    folder[cut < size ? cut : 0] = L'\0';
}

}  // namespace msabi

