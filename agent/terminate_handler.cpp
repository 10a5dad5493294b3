#include "agent/terminate_handler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>

namespace agent {

namespace {

// Appends to a fixed buffer; once it is full nothing more is taken and
// the whole name counts as unreadable. Nothing here may allocate: the
// process may be ending for want of memory.
struct name_writer {
    char* out;
    std::size_t size;
    std::size_t used = 0;
    bool full = false;
    void put(const char* text, std::size_t count) noexcept {
        if (full || used + count + 1 > size) {
            full = true;
            return;
        }
        std::memcpy(out + used, text, count);
        used += count;
    }
    void put(const char* text) noexcept { put(text, std::strlen(text)); }
};

struct builtin {
    const char* code;
    const char* name;
};
constexpr builtin builtins[] = {
    {"v", "void"},        {"w", "wchar_t"},
    {"b", "bool"},        {"c", "char"},
    {"a", "signed char"}, {"h", "unsigned char"},
    {"s", "short"},       {"t", "unsigned short"},
    {"i", "int"},         {"j", "unsigned int"},
    {"l", "long"},        {"m", "unsigned long"},
    {"x", "long long"},   {"y", "unsigned long long"},
    {"n", "__int128"},    {"o", "unsigned __int128"},
    {"f", "float"},       {"d", "double"},
    {"e", "long double"}, {"g", "__float128"},
    {"Ds", "char16_t"},   {"Di", "char32_t"},
    {"Du", "char8_t"},    {"Dn", "decltype(nullptr)"},
};

// <number><identifier>; the anonymous namespace as the runtime names it.
const char* source_name(const char* at, name_writer& w) noexcept {
    if (*at < '0' || *at > '9') return nullptr;
    std::size_t length = 0;
    while (*at >= '0' && *at <= '9') {
        length = length * 10 + static_cast<std::size_t>(*at++ - '0');
        if (length > 4096) return nullptr;
    }
    if (std::strlen(at) < length || length == 0) return nullptr;
    constexpr const char anonymous[] = "_GLOBAL__N";
    if (length >= sizeof anonymous - 1 && std::strncmp(at, anonymous, sizeof anonymous - 1) == 0)
        w.put("(anonymous namespace)");
    else
        w.put(at, length);
    return at + length;
}

// A source name with its ABI tags: B<source-name> each, as "[abi:tag]".
const char* tagged_name(const char* at, name_writer& w) noexcept {
    at = source_name(at, w);
    while (at && *at == 'B') {
        w.put("[abi:");
        at = source_name(at + 1, w);
        w.put("]");
    }
    return at;
}

const char* type(const char* at, name_writer& w, int depth) noexcept {
    if (depth > 16) return nullptr;
    if (*at == 'P' || *at == 'K') {
        const char* rest = type(at + 1, w, depth + 1);
        w.put(*at == 'P' ? "*" : " const");
        return rest;
    }
    for (const auto& b : builtins) {
        const std::size_t n = std::strlen(b.code);
        if (std::strncmp(at, b.code, n) == 0) {
            w.put(b.name);
            return at + n;
        }
    }
    if (at[0] == 'S' && at[1] == 't') {
        w.put("std::");
        return tagged_name(at + 2, w);
    }
    if (*at != 'N') return tagged_name(at, w);
    ++at;
    if (at[0] == 'S' && at[1] == 't') {
        w.put("std");
        at += 2;
    } else {
        at = tagged_name(at, w);
    }
    while (at && *at != 'E') {
        w.put("::");
        at = tagged_name(at, w);
    }
    return at ? at + 1 : nullptr;
}

void print(const char* text) noexcept { std::fputs(text, stderr); }

}  // namespace

bool readable_type_name(const char* mangled, char* out, std::size_t size) noexcept {
    if (!mangled || !out || size == 0) return false;
    name_writer w{out, size};
    const char* end = type(mangled, w, 0);
    if (!end || *end != '\0' || w.full) {
        out[0] = '\0';
        return false;
    }
    out[w.used] = '\0';
    return true;
}

void report_termination() noexcept {
    static std::atomic_flag terminating = ATOMIC_FLAG_INIT;
    if (terminating.test_and_set()) {
        print("terminate called recursively\n");
        std::abort();
    }
    const std::type_info* thrown = abi::__cxa_current_exception_type();
    if (!thrown) {
        print("terminate called without an active exception\n");
        std::abort();
    }
    char name[512];
    const char* mangled = thrown->name();
    if (*mangled == '*') ++mangled;  // a type local to its unit
    print("terminate called after throwing an instance of '");
    print(readable_type_name(mangled, name, sizeof name) ? name : mangled);
    print("'\n");
    try {
        throw;
    } catch (const std::exception& e) {
        print("  what():  ");
        print(e.what());
        print("\n");
    } catch (...) {
    }
    std::abort();
}

}  // namespace agent

// GCC's runtime installs this one, declared in <exception>, as the default
// handler. Defined here, it replaces the runtime's own, so that neither that
// one nor the general demangler it calls is linked in; std::set_terminate
// still replaces it as before.
#if defined(__GLIBCXX__)
void __gnu_cxx::__verbose_terminate_handler() { agent::report_termination(); }
#endif
