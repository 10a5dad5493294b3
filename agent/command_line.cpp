#include "agent/command_line.h"

#include <memory>

#include "logging/this_module.h"

namespace agent {

namespace {

constexpr DWORD path_units = 0x7fff;

bool present(const wchar_t* value) noexcept { return value && *value; }

void append_option(std::wstring& line, const wchar_t* name, const std::wstring& value) {
    line += quote_argument(std::wstring(L"--") + name + L"=" + value);
    line += L' ';
}

}  // namespace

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

std::wstring make_command_line(const optimizer_options& options) {
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } texts[] = {
        {L"type", options.type},       {L"sevents", options.sevents}, {L"cevents", options.cevents},
        {L"source", options.source},   {L"name", options.name},       {L"id", options.id},
        {L"user_name", options.user_name}, {L"params.b64", options.params_b64},
    };
    std::wstring line;
    for (const auto& text : texts)
        if (present(text.value)) append_option(line, text.name, text.value);
    if (options.timestamp != 0) append_option(line, L"timestamp", std::to_wstring(options.timestamp));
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
