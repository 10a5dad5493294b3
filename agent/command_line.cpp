#include "agent/command_line.h"

#include <objbase.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "agent/ansi_command_line.h"
#include "logging/this_module.h"
#include "win32/number_text.h"

namespace agent {

namespace {

constexpr DWORD path_units = 0x7fff;

void append_option(std::wstring& line, const wchar_t* name, const std::wstring& value) {
    line += quote_argument(std::wstring(L"--") + name + L"=" + value);
    line += L' ';
}

// Controls, the line and paragraph separators, and Unicode's format
// characters (general category Cf) of the Basic Multilingual Plane, which
// reorder or hide the text around them where a record is shown.
bool must_escape(wchar_t c) noexcept {
    struct unit_range {
        unsigned first, last;
    };
    static constexpr unit_range escaped[] = {
        {0x0000, 0x001f}, {0x007f, 0x009f}, {0x00ad, 0x00ad}, {0x0600, 0x0605}, {0x061c, 0x061c}, {0x06dd, 0x06dd},
        {0x070f, 0x070f}, {0x0890, 0x0891}, {0x08e2, 0x08e2}, {0x180e, 0x180e}, {0x200b, 0x200f}, {0x2028, 0x202e},
        {0x2060, 0x2064}, {0x2066, 0x206f}, {0xfeff, 0xfeff}, {0xfff9, 0xfffb},
    };
    const auto u = static_cast<unsigned>(c);
    return std::any_of(std::begin(escaped), std::end(escaped),
                       [u](const unit_range& r) { return u >= r.first && u <= r.last; });
}

// Whether the text holds "u" and four hexadecimal digits at `at`.
bool reads_as_escape(const std::wstring& text, std::size_t at) noexcept {
    if (at + 5 > text.size() || text[at] != L'u') return false;
    for (std::size_t i = at + 1; i < at + 5; ++i) {
        const wchar_t c = text[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))) return false;
    }
    return true;
}

}  // namespace

std::size_t process_command_line_units(const std::wstring& wizard_path, const std::wstring& command_line) noexcept {
    return 1 + wizard_path.size() + 1 + 1 + command_line.size() + 1;
}

const wchar_t* option_forged_in_ansi(const optimizer_request& request) {
    // A request of ASCII alone is read as sent by every reader: nothing to
    // compare, and no copies of its values to make for it. The timestamp is
    // ASCII digits.
    if (std::all_of(std::begin(request_texts), std::end(request_texts),
                    [&](const request_text& text) { return is_ascii(request.*text.member); }))
        return nullptr;
    std::vector<std::wstring> arguments;
    std::vector<const wchar_t*> names;
    for (const auto& text : request_texts) {
        const std::wstring& value = request.*text.member;
        if (value.empty()) continue;
        arguments.push_back(std::wstring(L"--") + text.option + L"=" + value);
        names.push_back(text.option);
    }
    const std::size_t at = first_argument_read_otherwise(arguments, ::GetACP());
    return at < names.size() ? names[at] : nullptr;
}

std::wstring text_for_log(const std::wstring& text) {
    constexpr std::size_t shown_units = 256;
    std::size_t shown = std::min(text.size(), shown_units);
    // Never half a surrogate pair at the cut.
    if (shown < text.size() && shown > 0 && text[shown - 1] >= 0xd800 && text[shown - 1] <= 0xdbff) --shown;
    std::wstring out;
    out.reserve(shown + 32);
    for (std::size_t i = 0; i < shown; ++i) {
        const wchar_t c = text[i];
        // A backslash that would read as an escape is escaped too, so that
        // no two texts give the same record.
        if (must_escape(c) || (c == L'\\' && reads_as_escape(text, i + 1))) {
            out += L"\\u";
            win32::append_hex(out, static_cast<unsigned>(c), 4);
        } else {
            out.push_back(c);
        }
    }
    if (shown < text.size()) {
        out += L"... (";
        win32::append_decimal(out, static_cast<std::int64_t>(text.size()));
        out += L" units)";
    }
    return out;
}

shell_apartment::shell_apartment() noexcept {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (::CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED)
        initialized_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

shell_apartment::~shell_apartment() {
    if (initialized_) ::CoUninitialize();
}

std::wstring quote_argument(const std::wstring& argument) {
    if (argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted(1, L'"');
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            // Doubled, so that the closing quote stays a quote.
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(*it);
    }
    quoted.push_back(L'"');
    return quoted;
}

std::wstring make_command_line(const optimizer_request& request) {
    std::wstring line;
    for (const auto& text : request_texts)
        if (!(request.*text.member).empty()) append_option(line, text.option, request.*text.member);
    if (request.timestamp != 0) append_option(line, timestamp_option, win32::decimal(request.timestamp));
    return line;
}

std::wstring module_folder_from(const wchar_t* path, DWORD result) {
    if (result == 0 || result >= path_units || !path) return L"**?|badpath";
    const std::wstring whole(path, result);
    const std::size_t slash = whole.find_last_of(L'\\');
    return slash == std::wstring::npos ? whole : whole.substr(0, slash + 1);
}

std::wstring get_module_folder() {
    std::unique_ptr<wchar_t[]> path(new wchar_t[path_units + 1]());
    const DWORD result = ::GetModuleFileNameW(logging::this_module(), path.get(), path_units);
    return module_folder_from(path.get(), result);
}

}  // namespace agent
