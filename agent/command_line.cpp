#include "agent/command_line.h"

#include <objbase.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "agent/ansi_command_line.h"
#include "agent/optimizer_request.h"
#include "win32/number_text.h"

namespace agent {

namespace {

// The quotes go round the whole option, name included: the value a b for the option name gives
// "--name=a b" and a blank.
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

// A request of ASCII alone is read as sent by every reader in every code
// page: nothing to compare, and no copies of its values to make for it.
// The timestamp is ASCII digits.
bool is_ascii_request(const optimizer_request& request) noexcept {
    return std::all_of(std::begin(request_texts), std::end(request_texts),
                       [&](const request_text& text) { return is_ascii(request.*text.member); });
}

void append_escaped(std::wstring& out, wchar_t c) {
    out += L"\\u";
    win32::append_hex(out, static_cast<unsigned>(c), 4);
}

}  // namespace

std::size_t process_command_line_units(const std::wstring& wizard_path, const std::wstring& command_line) noexcept {
    // Opening quote, path, closing quote, blank, options, NUL: a path of 10 units with 20 units of
    // options needs 34.
    return 1 + wizard_path.size() + 1 + 1 + command_line.size() + 1;
}

std::vector<unsigned> wizard_code_pages() {
    std::vector<unsigned> pages;
    // The system locale's own code page. Asked by its name: Wine answers
    // nothing for LOCALE_NAME_SYSTEM_DEFAULT. A locale of Unicode alone has
    // none (0); UTF-8 is then what GetACP gives, and the length check asks
    // for UTF-8 in any case.
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
    DWORD system = 0;
    if (::GetSystemDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) > 0 &&
        ::GetLocaleInfoEx(locale, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&system),
                          sizeof(system) / sizeof(wchar_t)) > 0 &&
        system != 0)
        pages.push_back(system);
    const unsigned own = ::GetACP();
    if (std::find(pages.begin(), pages.end(), own) == pages.end()) pages.push_back(own);
    return pages;
}

const wchar_t* option_forged_in_ansi(const optimizer_request& request, const std::vector<unsigned>& code_pages) {
    if (is_ascii_request(request)) return nullptr;
    std::vector<std::wstring> arguments;
    std::vector<const wchar_t*> names;
    for (const auto& text : request_texts) {
        const std::wstring& value = request.*text.member;
        if (value.empty()) continue;
        arguments.push_back(std::wstring(L"--") + text.option + L"=" + value);
        names.push_back(text.option);
    }
    // A refusal under any of the code pages refuses: the first option
    // misread under any of them is the one named.
    std::size_t first = std::wstring::npos;
    for (const unsigned code_page : code_pages)
        first = std::min(first, first_argument_read_otherwise(arguments, code_page));
    return first < names.size() ? names[first] : nullptr;
}

bool path_forged_in_ansi(const std::wstring& wizard_path, const std::vector<unsigned>& code_pages) {
    if (is_ascii(wizard_path)) return wizard_path.find(L'"') != std::wstring::npos;
    return std::any_of(code_pages.begin(), code_pages.end(), [&](unsigned code_page) {
        return to_ansi(wizard_path, code_page).find('"') != std::string::npos;
    });
}

std::size_t process_command_line_ansi_bytes(const std::wstring& wizard_path, const std::wstring& command_line,
                                            const std::vector<unsigned>& code_pages, unsigned& longest_in) {
    // The two quotes, the separator and the NUL are one byte in every code page.
    constexpr std::size_t fixed = 4;
    longest_in = CP_UTF8;
    if (is_ascii(wizard_path) && is_ascii(command_line)) return fixed + wizard_path.size() + command_line.size();
    const auto bytes_in = [&](unsigned code_page) {
        return fixed + ansi_bytes(wizard_path, code_page) + ansi_bytes(command_line, code_page);
    };
    std::size_t longest = bytes_in(CP_UTF8);
    for (const unsigned code_page : code_pages) {
        const std::size_t bytes = bytes_in(code_page);
        if (bytes > longest) {
            longest = bytes;
            longest_in = code_page;
        }
    }
    return longest;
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
        const bool high = c >= 0xd800 && c <= 0xdbff;
        const bool low = c >= 0xdc00 && c <= 0xdfff;
        if (high && i + 1 < shown && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            const wchar_t next = text[++i];
            // Tag characters (U+E0000 to U+E007F) hide text; other pairs stay.
            if (c == 0xdb40 && next <= 0xdc7f) {
                append_escaped(out, c);
                append_escaped(out, next);
            } else {
                out.push_back(c);
                out.push_back(next);
            }
        } else if (high || low || must_escape(c) || (c == L'\\' && reads_as_escape(text, i + 1))) {
            // An unpaired half would be written as U+FFFD, like a real one; a
            // backslash that would read as an escape is escaped too, so that
            // no two texts give the same record.
            append_escaped(out, c);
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
    // Asking for the apartment type initialises nothing, so the thread is changed only when it had
    // no COM at all. If initialising fails, initialized_ stays false and the destructor does
    // nothing.
    if (::CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED)
        initialized_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

shell_apartment::~shell_apartment() {
    // COM is initialised per thread, so the object must be destroyed on the thread that built it.
    if (initialized_) ::CoUninitialize();
}

std::wstring quote_argument(const std::wstring& argument) {
    if (argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted(1, L'"');
    // Each round takes a run of backslashes and the unit after it. The run is held back because
    // its spelling depends on that unit: a\"b c becomes "a\\\"b c", while a backslash before an
    // ordinary unit stays single.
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
    for (const auto& number : request_numbers)
        if (request.*number.member != 0) append_option(line, number.option, win32::decimal(request.*number.member));
    return line;
}

}  // namespace agent
