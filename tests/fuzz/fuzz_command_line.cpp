// The wizard's command line (make_command_line, quote_argument) and its
// ANSI check (option_forged_in_ansi), under each model code page: the wide
// split of the line by the Windows argument rules gives back every option
// exactly; and the check refuses a request exactly when a reader of the
// ANSI line (one that knows the code page's lead bytes, or one that reads
// byte by byte) splits it otherwise. The splitters here are this fuzzer's
// own, written from the rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/command_line.h"
#include "agent/optimizer_request.h"
#include "model_code_pages.h"

namespace {

// Wide text of ASCII: the C library's wide conversions count 32-bit units,
// so none of them is used here.
std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

void check(bool holds) {
    if (!holds) std::abort();
}

// Characters where the splits differ: separators, quotes, backslashes, the
// best-fit characters of the model pages, and double-byte characters whose
// trail byte is 0x5C or a lead-byte value, beside the ends of the tables.
const wchar_t alphabet[] = {
    L' ',      L'\t',     L'"',      L'\\',     L'a',      L'=',      L'-',      L'\n',     L'\v',
    L'\xff02', L'\x02ba', L'\xff3c', L'\x3000', L'\x2002', L'\x25cb', L'\x00a5', L'\x20a9', L'\x00e9',
    L'\x4e00', L'\x4e1c',  // 932/936/950 models: trail 0x40 and 0x5C
    L'\x4e41', L'\x4e42',  // trails that are lead values
    L'\x4ebc', L'\x4ebd', L'\x5e0b', L'\x5e0c',  // ends of lead ranges
    L'\xac00', L'\xac1a', L'\xac5a',             // 949 model
    L'\xd800', L'\xdc00', L'\xfffd'};

// Units from the input: a unit of 0xF0xx is a letter of the alphabet, 0xFFFF
// ends a value, anything else is itself.
struct reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at + 1 < size; }
    wchar_t unit() {
        const auto u = static_cast<unsigned>(data[at] | (data[at + 1] << 8));
        at += 2;
        if ((u & 0xff00) == 0xf000) return alphabet[(u & 0xff) % (sizeof alphabet / sizeof alphabet[0])];
        return static_cast<wchar_t>(u);
    }
};

// The Windows argument rules (msvcrt's) for a line without a program name,
// over units of any width: blanks and tabs separate outside quotes; 2n
// backslashes before a quote give n and the quote toggles quoting, 2n+1 give
// n and a literal quote; "" inside quotes gives one quote and quoting goes
// on; other backslashes are themselves. Step gives the length of the
// character at a position (2 for a lead byte and its trail byte).
template <class Text, class Step>
std::vector<Text> split(const Text& line, Step step) {
    std::vector<Text> out;
    std::size_t i = 0;
    bool quoted = false;
    const auto blank = [&](std::size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    for (;;) {
        while (i < line.size() && blank(i)) ++i;
        if (i >= line.size()) break;
        Text argument;
        while (i < line.size() && (quoted || !blank(i))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    argument.push_back('"');
                    ++i;
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            argument.append(backslashes, '\\');
            if (i >= line.size() || (!quoted && blank(i))) break;
            const std::size_t n = step(i);
            argument.append(line, i, n);
            i += n;
        }
        out.push_back(argument);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    const unsigned number = model::numbers[data[0] % model::number_count];
    const model::code_page& page = *model::find(number);
    model::choose_acp(number);
    std::int64_t stamp = 0;
    for (int i = 0; i < 8; ++i) stamp |= static_cast<std::int64_t>(data[1 + i]) << (8 * i);

    // The texts in the command line's order; a NUL never reaches a value
    // (the decoder ends each at its first).
    agent::optimizer_request request;
    request.timestamp = data[9] & 1 ? stamp : 0;
    reader in{data + 10, size - 10};
    for (const auto& text : agent::request_texts) {
        std::wstring& value = request.*text.member;
        while (in.more()) {
            const wchar_t u = in.unit();
            if (u == L'\xffff') break;
            if (u != 0) value.push_back(u);
        }
    }

    std::vector<std::wstring> expected;
    for (const auto& text : agent::request_texts)
        if (!(request.*text.member).empty()) expected.push_back(std::wstring(L"--") + text.option + L"=" + request.*text.member);
    if (request.timestamp) expected.push_back(L"--timestamp=" + widen(std::to_string(request.timestamp)));

    const std::wstring line = agent::make_command_line(request);
    check(split(line, [](std::size_t) { return std::size_t{1}; }) == expected);

    // Each reader of the ANSI line against the options' own ANSI forms.
    const std::string ansi = model::to_ansi(page, line);
    std::vector<std::string> wanted;
    for (const auto& option : expected) wanted.push_back(model::to_ansi(page, option));
    const auto by_bytes = split(ansi, [](std::size_t) { return std::size_t{1}; });
    const auto by_characters = split(ansi, [&](std::size_t at) {
        return model::is_lead(page, static_cast<unsigned char>(ansi[at])) && at + 1 < ansi.size() ? std::size_t{2}
                                                                                                   : std::size_t{1};
    });
    const bool read_otherwise = by_bytes != wanted || by_characters != wanted;
    const wchar_t* refused = agent::option_forged_in_ansi(request, agent::wizard_code_pages());
    check((refused != nullptr) == read_otherwise);
    return 0;
}
