#pragma once
// The wizard's command line as a program that reads it in the ANSI code
// page sees it: GetCommandLineA, converted with the code page's best fit,
// then split by the Windows argument rules. Readers differ in one thing:
// a reader that knows the code page's lead bytes (Microsoft's C runtimes)
// takes a lead byte and the byte after it as one character; one that does
// not reads every byte alone, so a second byte 0x5C is a backslash to it.

#include <cstddef>
#include <string>
#include <vector>

namespace agent {

// Whether the text is ASCII alone: itself in every ANSI code page and
// without a lead byte, so that every reader reads it as the wide line.
bool is_ascii(const std::wstring& text) noexcept;

// The text in the code page, best fit as Windows makes GetCommandLineA.
std::string to_ansi(const std::wstring& text, unsigned code_page);

// The bytes the text takes in the code page, without its NUL.
std::size_t ansi_bytes(const std::wstring& text, unsigned code_page) noexcept;

// The arguments of an ANSI line that holds no program name, split by the
// Windows argument rules (msvcrt's): blanks and tabs separate outside
// quotes, 2n backslashes before a quote give n and the quote toggles, 2n+1
// give n and a literal quote, "" inside quotes is one quote and the quotes
// go on (msvcrt's rule since 2008; the older rule, which ends them there,
// can only read a line as intended where this one reads it otherwise too:
// quote_argument writes no "", so one comes only from a best-fit quote
// beside a quote). The line ends at its first NUL.
std::vector<std::string> split_ansi_arguments(const std::string& line, unsigned code_page, bool knows_lead_bytes);

// Where the line quote_argument makes of these arguments, each followed by
// one blank, stops meaning the same arguments once it is in the code page:
// the index of the first argument that a reader knowing lead bytes or a
// byte-by-byte reader gets otherwise than as that argument's own ANSI form,
// or npos when both get every one. Arguments of ASCII alone need not be
// asked (is_ascii): they are read as sent.
std::size_t first_argument_read_otherwise(const std::vector<std::wstring>& arguments, unsigned code_page);

}  // namespace agent
