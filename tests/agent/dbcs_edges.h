#pragma once
// Characters at the edges of a double-byte code page's tables: led by the
// first and by the last lead byte of each range, each with a trail byte that
// is itself a lead-byte value where the code page has such a character. A
// reader that loses a range's last lead byte, or takes a trail byte for a
// lead byte, swallows the blank or the quote after such a character. The
// ranges are the code pages' own definitions, not what the system reports.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace dbcs {

struct lead_range {
    unsigned char first, last;
};

// The lead-byte ranges of each double-byte code page a wizard may read.
inline std::vector<lead_range> lead_ranges(unsigned code_page) {
    switch (code_page) {
        case 932: return {{0x81, 0x9F}, {0xE0, 0xFC}};
        case 936:
        case 949:
        case 950: return {{0x81, 0xFE}};
        default: return {};
    }
}

// The character of the two bytes, or 0 when they are none that converts
// back to exactly them.
inline wchar_t character_of(unsigned code_page, unsigned char lead, unsigned char trail) {
    const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    wchar_t wide[2] = {};
    if (::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, 2, wide, 2) != 1) return 0;
    if (wide[0] >= 0xD800 && wide[0] < 0xE000) return 0;
    char back[4] = {};
    BOOL defaulted = FALSE;
    if (::WideCharToMultiByte(code_page, 0, wide, 1, back, 4, nullptr, &defaulted) != 2 || defaulted) return 0;
    return back[0] == bytes[0] && back[1] == bytes[1] ? wide[0] : 0;
}

struct edge {
    unsigned char lead, trail;
    wchar_t character;
};

// For the first and the last lead byte of each range, one character: with
// a trail byte of lead-byte value where there is one, else the first
// trail byte that makes a character (never 0x5C, a backslash to a reader
// that knows no lead bytes).
inline std::vector<edge> edges(unsigned code_page) {
    std::vector<edge> out;
    const auto ranges = lead_ranges(code_page);
    auto is_lead = [&](unsigned byte) {
        for (const auto& r : ranges)
            if (byte >= r.first && byte <= r.last) return true;
        return false;
    };
    for (const auto& r : ranges)
        for (const unsigned char lead : {r.first, r.last}) {
            edge found{lead, 0, 0};
            for (unsigned trail = 0x40; trail <= 0xFE && !found.character; ++trail)
                if (is_lead(trail)) found = {lead, static_cast<unsigned char>(trail), character_of(code_page, lead, static_cast<unsigned char>(trail))};
            for (unsigned trail = 0x40; trail <= 0xFE && !found.character; ++trail)
                if (trail != 0x5C) found = {lead, static_cast<unsigned char>(trail), character_of(code_page, lead, static_cast<unsigned char>(trail))};
            out.push_back(found);
        }
    return out;
}

// Values that put the edge characters where a lost lead byte shows: last
// before the option's trailing blank, last before a closing quote, and
// before a letter.
inline std::vector<std::wstring> edge_values(unsigned code_page) {
    std::wstring all;
    for (const auto& e : edges(code_page))
        if (e.character) all += e.character;
    if (all.empty()) return {};
    return {all, L"a " + all, all + L"x"};
}

}  // namespace dbcs
