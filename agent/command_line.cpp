#include "agent/command_line.h"

#include <objbase.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "agent/ansi_command_line.h"
#include "agent/optimizer_request.h"
#include "logging/this_module.h"
#include "win32/module_files.h"
#include "win32/number_text.h"

namespace agent {

namespace {

void append_option(std::wstring& line, const wchar_t* name, const std::wstring& value) {
    line += quote_argument(std::wstring(L"--") + name + L"=" + value);
    line += L' ';
}

}  // namespace

std::size_t process_command_line_units(const std::wstring& wizard_path, const std::wstring& command_line) noexcept {
    return 1 + wizard_path.size() + 1 + 1 + command_line.size() + 1;
}

const wchar_t* option_forged_in_ansi(const optimizer_request& request) {
    // A request of ASCII alone is read as sent by every reader: nothing to
    // compare, and no copies of its values to make for it. The timestamp is
    // ASCII digits, as every number is.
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
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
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
    for (const auto& number : request_numbers)
        if (request.*number.member != 0) append_option(line, number.option, win32::decimal(request.*number.member));
    return line;
}

std::wstring get_module_folder() {
    DWORD error = 0;
    std::wstring folder = win32::module_folder(logging::this_module(), error);
    return folder.empty() ? L"**?|badpath" : folder;
}

}  // namespace agent
