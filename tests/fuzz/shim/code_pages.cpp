/*
 * Turns UTF-16 units into the bytes of small table-driven code pages and answers the Windows
 * code-page calls from them. GetCPInfo and WideCharToMultiByte look the page up by number with
 * find; a conversion then runs through to_ansi, which passes one unit at a time to encode.
 * Double-byte characters have no table of their own: encode counts them off over the lead and
 * trail ranges. The only state that changes is the page number GetACP answers, which choose_acp
 * must set before the code that asks for it runs.
 */
#include <cstring>

#include "model_code_pages.h"
#include "windows.h"

namespace model {
namespace {

// Best fits are searched only for units that neither ASCII nor the page's single-byte range has
// taken.
const best_fit western_fits[] = {{L'\xff02', '"'},  {L'\x02ba', '"'}, {L'\xff3c', '\\'},
                                 {L'\x3000', ' '},  {L'\x2002', ' '}, {L'\xff09', ')'}};
const best_fit thai_fits[] = {{L'\x25cb', '\t'}, {L'\xff02', '"'}};
const best_fit japanese_fits[] = {{L'\x00a5', '\\'}, {L'\xff02', '"'}};
const best_fit korean_fits[] = {{L'\x20a9', '\\'}};
const best_fit chinese_fits[] = {{L'\xff02', '"'}};

const range japanese_leads[] = {{0x81, 0x9f}, {0xe0, 0xfc}};
const range japanese_trails[] = {{0x40, 0x7e}, {0x80, 0xfc}};
const range chinese_leads[] = {{0x81, 0xfe}};
const range chinese_trails[] = {{0x40, 0x7e}, {0x80, 0xfe}};
// The gap between 0x5a and 0x61 keeps 0x5C out of these trail bytes; the Japanese and Chinese
// trails contain it.
const range korean_trails[] = {{0x41, 0x5a}, {0x61, 0x7a}, {0x81, 0xfe}};

#define ZQ_COUNT(a) (sizeof(a) / sizeof((a)[0]))
// A single_last of 0 means no single bytes above ASCII, and a lead_count of 0 makes the page
// single-byte, so its double_base is never read.
const code_page pages[] = {
    {1252, 0xa0, 0xff, western_fits, ZQ_COUNT(western_fits), nullptr, 0, nullptr, 0, 0},
    {874, 0, 0, thai_fits, ZQ_COUNT(thai_fits), nullptr, 0, nullptr, 0, 0},
    {932, 0, 0, japanese_fits, ZQ_COUNT(japanese_fits), japanese_leads, ZQ_COUNT(japanese_leads), japanese_trails,
     ZQ_COUNT(japanese_trails), L'\x4e00'},
    {936, 0, 0, chinese_fits, ZQ_COUNT(chinese_fits), chinese_leads, ZQ_COUNT(chinese_leads), chinese_trails,
     ZQ_COUNT(chinese_trails), L'\x4e00'},
    {949, 0, 0, korean_fits, ZQ_COUNT(korean_fits), chinese_leads, ZQ_COUNT(chinese_leads), korean_trails,
     ZQ_COUNT(korean_trails), L'\xac00'},
    {950, 0, 0, chinese_fits, ZQ_COUNT(chinese_fits), chinese_leads, ZQ_COUNT(chinese_leads), chinese_trails,
     ZQ_COUNT(chinese_trails), L'\x4e00'},
};

// Both ends of a range count, hence the + 1: the Japanese trails give 63 + 125 = 188.
std::size_t span(const range* ranges, std::size_t count) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) n += ranges[i].last - ranges[i].first + 1u;
    return n;
}

// Walks the ranges as if they were joined: index 63 of the Japanese trails passes the 63 bytes of
// the first range and gives 0x80. The 0 at the end is for an index past them all, which encode's
// bound rules out.
unsigned char nth(const range* ranges, std::size_t count, std::size_t index) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t width = ranges[i].last - ranges[i].first + 1u;
        if (index < width) return static_cast<unsigned char>(ranges[i].first + index);
        index -= width;
    }
    return 0;
}

unsigned acp = 1252;

}  // namespace

const unsigned numbers[] = {1252, 874, 932, 936, 949, 950};
const std::size_t number_count = ZQ_COUNT(numbers);

const code_page* find(unsigned number) {
    for (const auto& page : pages)
        if (page.number == number) return &page;
    return nullptr;
}

bool is_lead(const code_page& page, unsigned char byte) {
    for (std::size_t i = 0; i < page.lead_count; ++i)
        if (byte >= page.leads[i].first && byte <= page.leads[i].last) return true;
    return false;
}

// The order decides: ASCII, single byte, best fit, then double byte. On page 932, U+4E1C is 28
// past the base, so 28 / 188 = 0 gives lead 0x81 and 28 % 188 = 28 gives trail 0x5C.
std::size_t encode(const code_page& page, wchar_t unit, unsigned char out[2]) {
    const unsigned u = static_cast<unsigned>(unit);
    if (u < 0x80) {
        out[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (page.single_last && u >= page.single_first && u <= page.single_last) {
        out[0] = static_cast<unsigned char>(u);
        return 1;
    }
    for (std::size_t i = 0; i < page.fit_count; ++i)
        if (page.fits[i].wide == unit) {
            out[0] = static_cast<unsigned char>(page.fits[i].narrow);
            return 1;
        }
    if (page.lead_count) {
        const std::size_t trails = span(page.trails, page.trail_count);
        const std::size_t all = span(page.leads, page.lead_count) * trails;
        const unsigned base = static_cast<unsigned>(page.double_base);
        // The first test must come first: below the base the unsigned subtraction would wrap.
        if (u >= base && u - base < all) {
            out[0] = nth(page.leads, page.lead_count, (u - base) / trails);
            out[1] = nth(page.trails, page.trail_count, (u - base) % trails);
            return 2;
        }
    }
    return 0;
}

std::string to_ansi(const code_page& page, const std::wstring& text) {
    std::string out;
    for (const wchar_t unit : text) {
        unsigned char bytes[2];
        const std::size_t n = encode(page, unit, bytes);
        if (n == 0) out.push_back('?');
        else out.append(reinterpret_cast<const char*>(bytes), n);
    }
    return out;
}

void choose_acp(unsigned number) { acp = number; }
unsigned chosen_acp() { return acp; }

}  // namespace model

UINT GetACP() { return model::chosen_acp(); }

BOOL GetCPInfo(UINT code_page, CPINFO* info) {
    const model::code_page* page = model::find(code_page);
    if (!page || !info) return 0;
    std::memset(info, 0, sizeof *info);
    info->MaxCharSize = page->lead_count ? 2 : 1;
    info->DefaultChar[0] = '?';
    // Each lead range fills one pair; the zeros left by memset end the list.
    for (std::size_t i = 0; i < page->lead_count && 2 * i + 1 < MAX_LEADBYTES; ++i) {
        info->LeadByte[2 * i] = page->leads[i].first;
        info->LeadByte[2 * i + 1] = page->leads[i].last;
    }
    return 1;
}

int WideCharToMultiByte(UINT code_page, DWORD, const wchar_t* wide, int units, char* bytes, int size, const char*,
                        BOOL* used_default) {
    const model::code_page* page = model::find(code_page);
    if (!page || !wide || units < 0) return 0;
    const std::string narrow = model::to_ansi(*page, std::wstring(wide, static_cast<std::size_t>(units)));
    if (used_default) *used_default = narrow.find('?') != std::string::npos;
    // Without a buffer the call only tells the size needed, with no terminating zero counted.
    if (!bytes) return static_cast<int>(narrow.size());
    if (size < static_cast<int>(narrow.size())) return 0;
    std::memcpy(bytes, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}
