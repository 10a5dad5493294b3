// Request text as it goes into a record (text_for_log): up to 256 units the
// escaping can be undone, so no two texts give one record; the record holds
// no raw control character (C0, DEL, C1), line or paragraph separator or
// format character; a longer text is cut to its first 256 units (never
// half a surrogate pair) and says its full length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/command_line.h"

namespace {

// Wide text of ASCII: the C library's wide conversions count 32-bit units,
// so none of them is used here.
std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

void check(bool holds) {
    if (!holds) std::abort();
}

bool is_hex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

// Unicode's format characters (general category Cf) of the Basic
// Multilingual Plane, and the separators that end a line.
bool must_be_escaped(wchar_t c) {
    const unsigned u = static_cast<unsigned>(c);
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) return true;
    if (u == 0x2028 || u == 0x2029) return true;
    return u == 0x00ad || (u >= 0x0600 && u <= 0x0605) || u == 0x061c || u == 0x06dd || u == 0x070f ||
           u == 0x0890 || u == 0x0891 || u == 0x08e2 || u == 0x180e || (u >= 0x200b && u <= 0x200f) ||
           (u >= 0x202a && u <= 0x202e) || (u >= 0x2060 && u <= 0x2064) || (u >= 0x2066 && u <= 0x206f) ||
           u == 0xfeff || (u >= 0xfff9 && u <= 0xfffb);
}

// Undoes the escaping: \uXXXX (either case) is the unit XXXX, anything else itself.
std::wstring unescape(const std::wstring& record) {
    std::wstring out;
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (record[i] == L'\\' && i + 5 < record.size() + 0 && record[i + 1] == L'u' && is_hex(record[i + 2]) &&
            is_hex(record[i + 3]) && is_hex(record[i + 4]) && is_hex(record[i + 5])) {
            unsigned unit = 0;
            for (std::size_t k = 2; k < 6; ++k)
                unit = unit * 16 + static_cast<unsigned>(record[i + k] <= L'9' ? record[i + k] - L'0' : (record[i + k] | 0x20) - L'a' + 10);
            out.push_back(static_cast<wchar_t>(unit));
            i += 5;
        } else {
            out.push_back(record[i]);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    const std::wstring record = agent::text_for_log(text);
    for (const wchar_t c : record) check(!must_be_escaped(c));
    if (text.size() <= 256) {
        check(unescape(record) == text);
        return 0;
    }
    const std::wstring tail = L"... (" + widen(std::to_string(text.size())) + L" units)";
    check(record.size() > tail.size() && record.compare(record.size() - tail.size(), tail.size(), tail) == 0);
    std::size_t shown = 256;
    if (text[255] >= 0xd800 && text[255] <= 0xdbff) shown = 255;
    check(unescape(record.substr(0, record.size() - tail.size())) == text.substr(0, shown));
    return 0;
}
