#include "agent/ansi_command_line.h"

#include <windows.h>

#include <algorithm>

#include "agent/command_line.h"

namespace agent {

bool is_ascii(const std::wstring& text) noexcept {
    return std::all_of(text.begin(), text.end(), [](wchar_t unit) { return unit < 0x80; });
}

std::string to_ansi(const std::wstring& text, unsigned code_page) {
    if (text.empty()) return std::string();
    const int units = static_cast<int>(text.size());
    // This call only measures. The length is given, so no terminating NUL is counted and bytes is
    // exactly the size of the string.
    const int bytes = ::WideCharToMultiByte(code_page, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(code_page, 0, text.data(), units, &out[0], bytes, nullptr, nullptr);
    return out;
}

std::size_t ansi_bytes(const std::wstring& text, unsigned code_page) noexcept {
    if (text.empty()) return 0;
    const int bytes =
        ::WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::vector<std::string> split_ansi_arguments(const std::string& line, unsigned code_page, bool knows_lead_bytes) {
    // The code page's lead-byte ranges, asked once.
    bool lead[256] = {};
    CPINFO info{};
    // LeadByte holds pairs of first and last byte, ended by a zero. Without knowledge of lead
    // bytes, or when the call fails, the table stays false and every byte stands alone. The loop's
    // byte is wider than 8 bits, so a range up to 0xFF would still end.
    if (knows_lead_bytes && ::GetCPInfo(code_page, &info))
        for (std::size_t i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2)
            for (unsigned byte = info.LeadByte[i]; byte <= info.LeadByte[i + 1]; ++byte) lead[byte] = true;
    std::vector<std::string> arguments;
    const char* p = line.c_str();
    bool in_quotes = false;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string argument;
        for (;;) {
            std::size_t backslashes = 0;
            while (*p == '\\') {
                ++p;
                ++backslashes;
            }
            bool literal = true;
            if (*p == '"') {
                // An even run leaves the quote a delimiter, an odd one makes it text: two
                // backslashes and a quote give one backslash and a toggle, three give one
                // backslash and a literal quote.
                if (backslashes % 2 == 0) {
                    if (in_quotes && p[1] == '"') {
                        ++p;  // "" inside quotes is one quote
                    } else {
                        literal = false;
                        in_quotes = !in_quotes;
                    }
                }
                backslashes /= 2;
            }
            argument.append(backslashes, '\\');
            if (!*p || (!in_quotes && (*p == ' ' || *p == '\t'))) break;
            if (literal) {
                const auto byte = static_cast<unsigned char>(*p);
                argument.push_back(*p++);
                // The second byte is taken unseen, so a 0x5C there is never counted as a
                // backslash. The test for NUL keeps a lead byte at the end from carrying p past
                // the line.
                if (lead[byte] && *p) argument.push_back(*p++);
            } else {
                ++p;
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

std::size_t first_argument_read_otherwise(const std::vector<std::wstring>& arguments, unsigned code_page) {
    std::wstring line;
    std::vector<std::string> expected;
    expected.reserve(arguments.size());
    for (const auto& argument : arguments) {
        line += quote_argument(argument);
        line += L' ';
        expected.push_back(to_ansi(argument, code_page));
    }
    const std::string ansi = to_ansi(line, code_page);
    std::size_t first = std::wstring::npos;
    for (const bool knows_lead_bytes : {true, false}) {
        const auto read = split_ansi_arguments(ansi, code_page, knows_lead_bytes);
        const auto where = std::mismatch(expected.begin(), expected.end(), read.begin(), read.end());
        // With no arguments both lists are empty and the loop goes on here, so size() - 1 below
        // cannot wrap.
        if (where.first == expected.end() && where.second == read.end()) continue;
        // Arguments after the last one can only come out of the last one.
        const auto at = std::min(static_cast<std::size_t>(where.first - expected.begin()), expected.size() - 1);
        first = std::min(first, at);
    }
    return first;
}

}  // namespace agent
