#pragma once
// Model ANSI code pages, shaped as the real ones where the command line's
// ANSI check looks: ASCII as itself; best-fit characters that become a
// quote, a backslash, a blank or a tab; and double-byte pages with their
// lead-byte ranges and trail bytes (0x5C among them where the real page has
// it), their characters numbered from a base. Not the real tables: the
// check depends only on this shape.

#include <cstddef>
#include <string>

namespace model {

struct best_fit {
    wchar_t wide;
    char narrow;
};

struct range {
    unsigned char first, last;
};

struct code_page {
    unsigned number;
    // Single bytes above ASCII: wide = narrow for [single_first, single_last].
    unsigned single_first, single_last;
    const best_fit* fits;
    std::size_t fit_count;
    const range* leads;  // none for a single-byte page
    std::size_t lead_count;
    const range* trails;
    std::size_t trail_count;
    wchar_t double_base;  // the first double-byte character
};

const code_page* find(unsigned number);
// The model pages in a fixed order, for the fuzzer to choose from.
extern const unsigned numbers[];
extern const std::size_t number_count;

bool is_lead(const code_page& page, unsigned char byte);
// The bytes of one unit: 1 or 2, or 0 when it has none (the default).
std::size_t encode(const code_page& page, wchar_t unit, unsigned char out[2]);
// The code page's form of a text, '?' for what it has no byte for.
std::string to_ansi(const code_page& page, const std::wstring& text);

// The code page GetACP answers.
void choose_acp(unsigned number);
unsigned chosen_acp();

}  // namespace model
