#pragma once
// The fuzzer's own view of an action message: a seeded case generator, and
// an independent reading of the payload by the wire rules (counted UTF-16
// strings, little-endian integers) that says what the agent must do with it.
// Nothing here uses the agent's code.

#include <cstdint>
#include <string>
#include <vector>

#include "support/request_bytes.h"

namespace fuzz {

// splitmix64: small, fast and the same on every machine.
class rng {
public:
    explicit rng(std::uint64_t seed) noexcept : state_(seed) {}
    std::uint64_t next() noexcept {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n); 0 when n is 0.
    std::uint64_t below(std::uint64_t n) noexcept { return n ? next() % n : 0; }
    bool chance(unsigned percent) noexcept { return below(100) < percent; }

private:
    std::uint64_t state_;
};

// One case: what is posted on the action channel.
struct action_case {
    bool has_module = true;
    std::string module = "tuneup";
    bool has_method = true;
    std::string method = "start";
    bool has_data = true;
    std::vector<unsigned char> data;
    bool override_length = false;
    std::int64_t reported_length = 0;
    std::string description;  // how it was made, for a failure report
};

// The request's fields as the wire rules read them: the builder's fields, while
// the decoder below is the model's own.
using decoded_request = request_bytes::request;

// What the agent must do with a case.
struct expectation {
    bool reply = false;
    std::int64_t status = 0;
    bool launch = false;
    std::vector<std::wstring> arguments;  // the wizard's arguments after its own path
    std::wstring request_user;            // decoded, for the report
};

// Reads a payload front to back; a field whose bytes are missing, and every
// field after it, is empty or 0.
decoded_request decode(const unsigned char* bytes, std::size_t size);

// The options the wizard must receive, in their fixed order, absent ones left out.
std::vector<std::wstring> expected_arguments(const decoded_request& request);

// The largest payload the agent copies (contract::request::max_bytes), and
// the most units, NUL included, of the line a process may be started with.
constexpr std::int64_t request_bound = contract::request::max_bytes;
constexpr std::size_t process_line_limit = 32767;

// own_user: the agent's own user name; wizard_path: the wizard's full path;
// launch_status: what Run answers.
expectation expect(const action_case& c, const std::wstring& own_user, const std::wstring& wizard_path,
                   std::int32_t launch_status);

// Whether a program reading the ANSI command line in code_page could get
// this option (written as "--name=value") otherwise than as its own ANSI
// form. A character whose ANSI bytes hold a quote does so anywhere, a blank
// or tab outside the option's quotes; a byte 0x5C of a character that is
// no backslash (a best fit, or the second byte of a double-byte character,
// a backslash to a reader that knows no lead bytes) does so where only
// backslashes lie between it and a quote of the quoted option.
bool ansi_reader_splits_otherwise(const std::wstring& option, unsigned code_page);

// Units of the line the wizard is started with: its quoted path, a blank,
// the options quoted by the Windows rules, and the terminating NUL.
std::size_t launch_line_units(const std::wstring& wizard_path, const decoded_request& request);

// Case index of a run with seed; the same (seed, index) always gives the
// same case on the same machine (the own user name is part of the input).
action_case make_case(std::uint64_t seed, std::uint64_t index, const std::wstring& own_user);

// The first cases of every run are fixed kinds (sizes, counts, a
// truncation at every length of the seed's base request); this many.
std::uint64_t prologue_length(std::uint64_t seed, const std::wstring& own_user);

// Encoding helpers, also for the other robustness tests.
using request_bytes::put_int32;
using request_bytes::put_int64;
using request_bytes::put_string;
std::vector<unsigned char> encode(const decoded_request& request);

// Command-line splitting as CommandLineToArgvW does it, for a program path
// and its parameters; the program itself is left out of the answer.
std::vector<std::wstring> split_like_shell(const std::wstring& program, const std::wstring& parameters);

// Printable form of a text for reports: non-ASCII and controls as \uXXXX,
// long texts cut in the middle.
std::string printable(const std::wstring& text, std::size_t limit = 200);

}  // namespace fuzz
