#include "fuzz_model.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace fuzz {

namespace {

// Equals 2^24, the upper end of big_size's range and the largest of the prologue's payload sizes.
constexpr std::size_t max_payload = 16u * 1024u * 1024u;

// The generator's texts, in the payload's order of contract::request.
constexpr std::size_t text_count = contract::request::text_count;

// --- decoding -------------------------------------------------------------------

class reader {
public:
    // Keeps the pointer without copying, so the bytes must outlive the reader.
    reader(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // Reads a little-endian number, or gives 0 and marks the reader exhausted when too few bytes
    // remain. position_ does not pass size_, so the subtraction cannot wrap.
    std::int64_t integer(std::size_t width) {
        if (exhausted_ || size_ - position_ < width) {
            exhausted_ = true;
            return 0;
        }
        std::uint64_t value = 0;
        // Runs from the last byte to the first, so the last becomes the highest: 01 02 00 00 gives
        // 0x0201, which is 513.
        for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes_[position_ + i];
        position_ += width;
        // Four bytes are sign-extended: FF FF FF FF becomes -1 and not 4294967295. The test for
        // negative counts in text depends on it.
        if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        return static_cast<std::int64_t>(value);
    }

    std::wstring text() {
        const std::int64_t count = integer(4);
        if (exhausted_) return std::wstring();
        // A count below 0, or one whose units do not all follow, ends the request.
        if (count < 0 || static_cast<std::uint64_t>(count) * 2 > size_ - position_) {
            exhausted_ = true;
            return std::wstring();
        }
        std::wstring value;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::size_t at = position_ + static_cast<std::size_t>(i) * 2;
            const wchar_t unit = static_cast<wchar_t>(bytes_[at] | (bytes_[at + 1] << 8));
            // The value ends at the first NUL, but the position below still moves by the full
            // count. Count 3 with the units a, NUL, b yields "a" and skips 6 bytes, so the next
            // field starts where it should.
            if (unit == L'\0') break;
            value.push_back(unit);
        }
        position_ += static_cast<std::size_t>(count) * 2;
        return value;
    }

private:
    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t position_ = 0;
    // Once set it stays set, and later reads give empty text or 0. A request cut in its third
    // field therefore keeps the first two and loses the rest.
    bool exhausted_ = false;
};

// --- generation -------------------------------------------------------------------

// A field on the wire: the units written (which may hold a NUL and more
// after it) behind a count that may be set to anything.
struct wire_field {
    std::wstring units;
};

struct built_request {
    std::vector<unsigned char> bytes;
    std::vector<std::size_t> starts;  // offset of each field, in the payload's order
};

const wchar_t* const nasty_values[] = {
    L"x\" --source=evil", L"a b", L"\t", L"   ", L"\"", L"\\", L"\\\\\"", L"a\\", L"a\\\\", L"\\\" \\",
    L"--type=2", L"\"\"", L"a\"\"b", L"%s%n%d", L"=", L"-- --", L"\\\\server\\share\\", L"C:\\Program Files\\",
    L"\u4e2d\u6587 \u00e9", L"\u3000", L"\u00a0", L"\ufeff", L"\r\n", L"\v\f",
    // What the ANSI code page's best fit makes a quote, a backslash, a blank or a tab.
    L"x\uff02 --user_name=evil \uff02", L"\u02ba", L"a\uff3c\" --id=evil", L"x\u3000--id=evil", L"\u2002",
    L"x\u25cb--id=evil", L"\u00a5\" --id=evil", L"a b\u20a9",
    // Double-byte characters whose second byte is 0x5C (932, 936, 950), before a quote and elsewhere.
    L"\u8868\" --user_name=evil x", L"a b\u30bd", L"\u4e57\\\" x", L"a b\u4e48", L"\u8868\u793a \u30bd\u30d5\u30c8",
    L"\ud55c\uad6d\uc5b4 \u4e48x",
};

// No branch returns NUL, so a generated value does not end early by itself; wire_units adds NULs
// on purpose. Five draws in ten give a plain character and two a hostile one.
wchar_t random_unit(rng& r) {
    static const wchar_t hostile[] = L" \t\"\\\n\v\r=-%^&|<>'*?";
    static const wchar_t wide[] = {0x00e9, 0x4e2d, 0xfeff, 0x3000, 0x00a0, 0xffff, 0xfffe, 0x0080, 0x2028,
                                   0xff02, 0x02ba, 0xff3c, 0x2002, 0x0100, 0x25cb, 0x00a5, 0x20a9, 0xd55c,
                                   // second byte 0x5C: 932, 932, 936, 950, 950
                                   0x8868, 0x30bd, 0x4e57, 0x4e48, 0x84cb};
    switch (r.below(10)) {
    case 0:
    case 1:
        // The string literal's terminating NUL is left out of the range. The wide array below has
        // no terminator and is used in full.
        return hostile[r.below(sizeof hostile / sizeof hostile[0] - 1)];
    case 2:
        return wide[r.below(sizeof wide / sizeof wide[0])];
    case 3:
        // Drawn unit by unit, so two neighbours can still happen to form a valid pair.
        return static_cast<wchar_t>(r.chance(50) ? 0xd800 + r.below(0x400) : 0xdc00 + r.below(0x400));  // lone surrogates
    case 4:
        // Covers 1 to 0xfffe.
        return static_cast<wchar_t>(1 + r.below(0xfffe));
    default: {
        static const wchar_t plain[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+/";
        return plain[r.below(sizeof plain / sizeof plain[0] - 1)];
    }
    }
}

std::wstring random_text(rng& r) {
    const std::uint64_t pick = r.below(100);
    if (pick < 20) return std::wstring();
    if (pick < 30) return nasty_values[r.below(sizeof nasty_values / sizeof nasty_values[0])];
    // Of 100 draws, 20 give an empty text, 10 a listed value, 40 a length of 1 to 8, 25 a length
    // of 9 to 64 and 5 a length of 65 to 664.
    std::size_t length = pick < 70 ? 1 + r.below(8) : pick < 95 ? 9 + r.below(56) : 65 + r.below(600);
    std::wstring text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(random_unit(r));
    return text;
}

// The value as units on the wire: exactly, with a NUL inside the count, or
// with a NUL and garbage after it (the value still ends at the NUL).
std::wstring wire_units(rng& r, const std::wstring& value) {
    // Five draws in ten leave the value as it is, three add only the NUL, and two add the NUL with
    // 1 to 12 units behind it.
    const std::uint64_t pick = r.below(10);
    if (pick < 5) return value;
    std::wstring units = value;
    units.push_back(L'\0');
    if (pick >= 8) {
        const std::size_t garbage = 1 + r.below(12);
        for (std::size_t i = 0; i < garbage; ++i) units.push_back(random_unit(r));
    }
    return units;
}

// Changes ASCII letters only. A name without them comes back unchanged and still counts as the own
// user.
std::wstring flip_case(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        else if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

std::wstring user_for(rng& r, const std::wstring& own) {
    const std::uint64_t pick = r.below(100);
    if (pick < 65) return own;
    // Reuses the draw, which is 65 to 99 here: 72 % 8 is 0 and flips the case. expect compares the
    // decoded name itself, so a variant that happens to equal the own name is still judged
    // correctly.
    switch (pick % 8) {
    case 0:
        return flip_case(own);
    case 1:
        return own + L"x";
    case 2:
        // An empty name has no last unit to drop, so x is used to get a different one.
        return own.empty() ? L"x" : own.substr(0, own.size() - 1);
    case 3:
        return std::wstring();
    case 4:
        return L" " + own;
    case 5:
        return own + L".CORP";
    default:
        return random_text(r);
    }
}

std::int64_t random_timestamp(rng& r) {
    switch (r.below(8)) {
    case 0:
        // 0 is the one timestamp for which expected_arguments writes no option.
        return 0;
    case 1:
        return -5;
    case 2:
        return LLONG_MIN;
    case 3:
        return LLONG_MAX;
    case 4:
        return static_cast<std::int64_t>(r.below(2000000000ull));
    default:
        return static_cast<std::int64_t>(r.next());
    }
}

// The payload place of the k-th text.
std::size_t text_place(std::size_t k) {
    for (std::size_t place = 0; place < contract::request::field_count; ++place)
        if (contract::request::fields[place].kind == contract::request::encoding::text && k-- == 0) return place;
    return 0;
}

// The texts in their places; the first number is the timestamp, any later one 0.
built_request build(const std::wstring (&units)[text_count], std::int64_t timestamp) {
    built_request out;
    std::size_t text = 0;
    bool first_number = true;
    for (const contract::request::field& field : contract::request::fields) {
        out.starts.push_back(out.bytes.size());
        if (field.kind == contract::request::encoding::text) {
            put_string(out.bytes, units[text++]);
        } else {
            put_int64(out.bytes, first_number ? timestamp : 0);
            first_number = false;
        }
    }
    return out;
}

built_request random_request(rng& r, const std::wstring& own) {
    std::wstring units[text_count];
    units[0] = wire_units(r, user_for(r, own));
    for (std::size_t i = 1; i < text_count; ++i) units[i] = wire_units(r, random_text(r));
    return build(units, random_timestamp(r));
}

void set_int32_at(std::vector<unsigned char>& bytes, std::size_t at, std::int32_t value) {
    // Writes the low byte first and drops the bytes that would fall past the end, so a stale
    // offset does no harm. 1 << 29 is written as 00 00 00 20.
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// The counts worth trying at a string field starting at `at`.
std::int32_t special_count(rng& r, const std::vector<unsigned char>& bytes, std::size_t at) {
    // The bytes after the 4-byte count, or 0 where the field starts too near the end for the
    // subtraction. With 20 bytes and at = 6 it is 10, and the derived counts are 6, 11, 5 and -10.
    const std::size_t remaining = bytes.size() > at + 4 ? bytes.size() - at - 4 : 0;
    const std::int32_t values[] = {
        -1, 0, 1, 1 << 29, 1 << 30, INT_MAX, INT_MIN,
        static_cast<std::int32_t>(remaining / 2 + 1),  // one unit more than remains
        static_cast<std::int32_t>(remaining + 1),      // the remaining byte count plus one
        static_cast<std::int32_t>(remaining / 2),      // exactly what remains
        static_cast<std::int32_t>(-static_cast<std::int32_t>(remaining)),
    };
    return values[r.below(sizeof values / sizeof values[0])];
}

void random_bytes(rng& r, std::vector<unsigned char>& out, std::size_t n) {
    // Appends to what is there; a caller that wants nothing but random bytes has to start with an
    // empty vector.
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(r.next()));
}

// One mutation of the payload; appends what it did to the description.
void mutate(rng& r, built_request& request, std::string& description) {
    std::vector<unsigned char>& bytes = request.bytes;
    char note[160];
    switch (r.below(8)) {
    case 0: {  // bit flips
        const std::uint64_t flips = 1 + r.below(8);
        for (std::uint64_t i = 0; i < flips && !bytes.empty(); ++i)
            bytes[r.below(bytes.size())] ^= static_cast<unsigned char>(1u << r.below(8));
        std::snprintf(note, sizeof note, " flip%llu", static_cast<unsigned long long>(flips));
        break;
    }
    case 1: {  // truncation
        const std::size_t length = r.below(bytes.size() + 1);
        bytes.resize(length);
        std::snprintf(note, sizeof note, " cut@%zu", length);
        break;
    }
    case 2: {  // insertion of a field at a field boundary
        const std::size_t at = request.starts[r.below(request.starts.size())];
        std::vector<unsigned char> field;
        const std::uint64_t what = r.below(3);
        if (what == 0)
            put_string(field, random_text(r));
        else if (what == 1)
            put_int32(field, static_cast<std::int32_t>(r.next()));
        else
            random_bytes(r, field, 1 + r.below(16));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())), field.begin(),
                     field.end());
        std::snprintf(note, sizeof note, " insert%zu@%zu", field.size(), at);
        break;
    }
    case 3: {  // duplication of a field
        const std::size_t i = r.below(request.starts.size());
        const std::size_t begin = std::min(request.starts[i], bytes.size());
        const std::size_t end = i + 1 < request.starts.size() ? std::min(request.starts[i + 1], bytes.size())
                                                              : std::min(begin + 8, bytes.size());
        std::vector<unsigned char> field(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(end), field.begin(), field.end());
        std::snprintf(note, sizeof note, " dup%zu", i);
        break;
    }
    case 4:
    case 5: {  // a count set to a value that matters
        const std::size_t i = text_place(r.below(text_count));
        const std::size_t at = request.starts[i];
        const std::int32_t count = special_count(r, bytes, at);
        set_int32_at(bytes, at, count);
        std::snprintf(note, sizeof note, " count%zu=%ld", i, static_cast<long>(count));
        break;
    }
    case 6: {  // odd byte length
        if (!bytes.empty() && r.chance(50))
            bytes.pop_back();
        else
            bytes.push_back(static_cast<unsigned char>(r.next()));
        if (bytes.size() % 2 == 0) bytes.push_back(0);
        std::snprintf(note, sizeof note, " odd%zu", bytes.size());
        break;
    }
    default: {  // trailing bytes
        const std::size_t n = 1 + r.below(2000);
        random_bytes(r, bytes, n);
        std::snprintf(note, sizeof note, " trail%zu", n);
        break;
    }
    }
    description += note;
}

// A payload from 2 KB to 16 MB, sizes spread evenly on a log scale.
std::size_t big_size(rng& r) {
    // The draw divided by 2^20 lies in 0 to just under 1. A draw of 524288 gives 11 + 6.5 = 17.5,
    // or about 185,000 bytes, so half of the big payloads are smaller than that.
    const double exponent = 11.0 + static_cast<double>(r.below(1u << 20)) / (1u << 20) * 13.0;  // 2^11 .. 2^24
    const std::size_t size = static_cast<std::size_t>(__builtin_exp2(exponent));
    return std::min(size, max_payload);
}

// A well-formed request for the own user whose params.b64 fills `size` bytes.
std::vector<unsigned char> filled_request(rng& r, const std::wstring& own, std::size_t size, bool own_user) {
    std::wstring units[text_count];
    units[0] = own_user ? own : flip_case(own) + L"#";
    units[1] = L"1";
    std::vector<unsigned char> probe = build(units, 7).bytes;
    const std::size_t room = size > probe.size() ? (size - probe.size()) / 2 : 0;
    std::wstring big(room, L'A');
    for (std::size_t i = 0; i < room; i += 1 + r.below(4096)) big[i] = random_unit(r);
    for (wchar_t& c : big)
        if (c == L'\0') c = L'z';
    units[7] = big;
    std::vector<unsigned char> bytes = build(units, 7).bytes;
    while (bytes.size() < size) bytes.push_back(static_cast<unsigned char>(r.next()));
    return bytes;
}

std::vector<unsigned char> big_payload(rng& r, const std::wstring& own, std::size_t size, std::string& description) {
    char note[96];
    std::vector<unsigned char> bytes;
    switch (r.below(4)) {
    case 0:
        random_bytes(r, bytes, size);
        std::snprintf(note, sizeof note, "big garbage %zu", size);
        break;
    case 1:
        bytes = filled_request(r, own, size, true);
        std::snprintf(note, sizeof note, "big params own %zu", size);
        break;
    case 2: {  // a huge user name that is not the own one: logged whole
        std::wstring units[text_count];
        units[0] = std::wstring(size / 2 > 64 ? size / 2 - 64 : 1, L'u');
        bytes = build(units, 0).bytes;
        std::snprintf(note, sizeof note, "big user %zu", bytes.size());
        break;
    }
    default: {  // well-formed, then trailing bytes up to the size
        std::wstring units[text_count];
        units[0] = own;
        units[1] = L"2";
        bytes = build(units, -5).bytes;
        random_bytes(r, bytes, size > bytes.size() ? size - bytes.size() : 0);
        std::snprintf(note, sizeof note, "big trailer %zu", bytes.size());
        break;
    }
    }
    description = note;
    return bytes;
}

// Only the first entry here and the first of method_texts pass the comparisons in expect. With
// even draws that is 1 pair in 80; the others are near misses in case, blanks or length.
const char* const module_texts[] = {"tuneup", "TuneUp", "tuneup ", " tuneup", "tune", "", "TUNEUP", "tuneupx",
                                    "\xff\xfe", "tuneup\t"};
const char* const method_texts[] = {"start", "Start", "start ", "stop", "", "START", "starts", "\xc3\xa9"};

// The seed's base request for the truncation sweep: own user, every field set.
built_request sweep_request(std::uint64_t seed, const std::wstring& own) {
    rng r(seed ^ 0x5eedba5eull);
    std::wstring units[text_count];
    units[0] = own;
    for (std::size_t i = 1; i < text_count; ++i) {
        units[i] = random_text(r);
        if (units[i].empty()) units[i] = L"v" + std::to_wstring(i);
        for (wchar_t& c : units[i])
            if (c == L'\0') c = L'0';
    }
    units[3].push_back(L'\0');  // one writer puts the NUL inside the count
    return build(units, -77);
}

// Fixed kinds at the head of every run; false past them.
bool prologue_case(std::uint64_t seed, std::uint64_t index, const std::wstring& own, action_case& c) {
    rng r(seed ^ (index * 0x2545f4914f6cdd1dull));
    std::wstring plain[text_count];
    plain[0] = own;
    const std::vector<unsigned char> own_only = build(plain, 0).bytes;
    std::wstring all[text_count] = {own, L"1", L"se", L"ce", L"src", L"n a m e", L"i\"d", L"cGFyYW1z"};
    const built_request full = build(all, 1700000000);
    std::uint64_t i = index;

    auto done = [&](const char* what) {
        c.description = std::string("prologue ") + what;
        return true;
    };
    if (i == 0) {
        c.data = full.bytes;
        return done("well-formed");
    }
    if (i == 1) {
        c.data = own_only;
        return done("own user only");
    }
    const std::size_t bound = static_cast<std::size_t>(request_bound);
    const std::size_t sizes[] = {0, 1, 2, 3, 1023, 1024, 1025, bound - 1, bound, bound + 1, max_payload - 1, max_payload};
    constexpr std::uint64_t size_cases = sizeof sizes / sizeof sizes[0];
    if (i - 2 < size_cases) {
        c.data = filled_request(r, own, sizes[i - 2], true);
        c.data.resize(sizes[i - 2]);
        return done("payload size");
    }
    i -= 2 + size_cases;
    if (i == 0) {
        random_bytes(r, c.data, max_payload);
        return done("16 MB garbage");
    }
    if (i == 1) {
        c.data = filled_request(r, own, max_payload, false);
        return done("16 MB other user");
    }
    i -= 2;
    // Every special count on the user name and on a later field.
    const std::int32_t counts[] = {-1, 0, 1, 1 << 29, 1 << 30, INT_MAX, INT_MIN};
    constexpr std::uint64_t count_cases = sizeof counts / sizeof counts[0];
    if (i < 2 * (count_cases + 2)) {
        const std::size_t field = i < count_cases + 2 ? 0 : 4;
        const std::uint64_t k = i % (count_cases + 2);
        c.data = full.bytes;
        const std::size_t at = full.starts[field];
        const std::size_t remaining = c.data.size() - at - 4;
        const std::int32_t count = k < count_cases ? counts[k]
                                   : k == count_cases ? static_cast<std::int32_t>(remaining / 2 + 1)
                                                      : static_cast<std::int32_t>(remaining + 1);
        set_int32_at(c.data, at, count);
        return done("special count");
    }
    i -= 2 * (count_cases + 2);
    // Lengths the bus reports: negative ones, and the real one with garbage above.
    const std::int64_t reported[] = {-1, -2, INT_MIN, static_cast<std::int64_t>(0xffffffff80000000ull),
                                     0x180000000ll, 0x7fffffff00000000ll | 0xfffffff0ll};
    constexpr std::uint64_t reported_cases = sizeof reported / sizeof reported[0];
    if (i < reported_cases + 1) {
        c.data = full.bytes;
        c.override_length = true;
        c.reported_length = i < reported_cases ? reported[i]
                                               : static_cast<std::int64_t>(0x5a5a5a5a00000000ull) |
                                                     static_cast<std::int64_t>(c.data.size());
        return done("reported length");
    }
    i -= reported_cases + 1;
    if (i < 4) {
        c.data = full.bytes;
        if (i == 0) c.has_data = false;
        if (i == 1) c.has_module = false;
        if (i == 2) c.has_method = false;
        if (i == 3) c.data.clear(), c.has_data = true, c.override_length = true, c.reported_length = -1;
        return done("missing property");
    }
    i -= 4;
    // A truncation at every length of the seed's base request.
    const built_request sweep = sweep_request(seed, own);
    if (i <= sweep.bytes.size()) {
        c.data.assign(sweep.bytes.begin(), sweep.bytes.begin() + static_cast<std::ptrdiff_t>(i));
        char note[48];
        std::snprintf(note, sizeof note, "sweep cut@%llu", static_cast<unsigned long long>(i));
        return done(note);
    }
    return false;
}

}  // namespace

std::vector<unsigned char> encode(const decoded_request& request) { return request_bytes::encode(request); }

decoded_request decode(const unsigned char* bytes, std::size_t size) {
    struct field_reader {
        reader& in;
        void operator()(unsigned, std::wstring& text) const { text = in.text(); }
        void operator()(unsigned, std::int64_t& number) const { number = in.integer(8); }
    };
    reader in(bytes, size);
    decoded_request d;
    d.for_each_field(field_reader{in});
    return d;
}

std::vector<std::wstring> expected_arguments(const decoded_request& d) { return request_bytes::options_of(d); }

// Tells whether a program that reads its command line as bytes in the given code page would split
// this option differently from one that reads it as wide characters. Conversion can turn another
// character into a quote or a blank, or end a double-byte character with the byte 0x5C, which such
// a reader takes for a backslash.
bool ansi_reader_splits_otherwise(const std::wstring& option, unsigned code_page) {
    // Each character's bytes, and whether a 0x5C among them is a backslash of the sender's.
    struct piece {
        std::string bytes;
        bool ascii;
    };
    std::vector<piece> pieces;
    for (std::size_t i = 0; i < option.size(); ++i) {
        // A surrogate pair is one character and has to be converted as one; its halves have no
        // meaning alone.
        const bool pair = option[i] >= 0xd800 && option[i] <= 0xdbff && i + 1 < option.size() &&
                          option[i + 1] >= 0xdc00 && option[i + 1] <= 0xdfff;
        const int units = pair ? 2 : 1;
        char bytes[16];
        // Flags of 0 permit best-fit mapping, through which a fullwidth quote can become a plain
        // one. A failed conversion gives a piece without bytes.
        const int n = ::WideCharToMultiByte(code_page, 0, &option[i], units, bytes, sizeof bytes, nullptr, nullptr);
        pieces.push_back({std::string(bytes, static_cast<std::size_t>(n > 0 ? n : 0)), option[i] < 0x80});
        if (pair) ++i;
    }
    // The same set of characters as in launch_line_units. Both describe when an option gets quotes
    // and have to stay in step.
    const bool quoted = option.find_first_of(L" \t\n\v\"") != std::wstring::npos;
    for (const piece& p : pieces) {
        if (p.ascii) continue;
        if (p.bytes.find('"') != std::string::npos) return true;
        // Inside quotes a blank does not split, so a blank produced by conversion matters only in
        // an unquoted option.
        if (!quoted && p.bytes.find_first_of(" \t") != std::string::npos) return true;
    }
    if (!quoted) return false;
    // The quoted option's bytes, as the Windows rules write it: each quote
    // escaped, the backslashes before it and before the closing quote doubled.
    std::string line = "\"";
    // Runs parallel to line, one entry per byte. put extends both, so an index found in one is
    // valid in the other.
    std::vector<bool> foreign;  // a 0x5C that is no backslash of the sender's
    foreign.push_back(false);
    auto put = [&](char c, bool is_foreign) {
        line.push_back(c);
        foreign.push_back(is_foreign);
    };
    std::size_t backslashes = 0;
    for (const piece& p : pieces) {
        if (p.ascii && p.bytes == "\"") {
            // The run before the quote is already in line, so this writes it once more plus one
            // escape. A backslash and a quote thus come out as three backslashes and the quote.
            for (std::size_t k = 0; k < backslashes + 1; ++k) put('\\', false);
            backslashes = 0;
        } else {
            // Only a real backslash extends the run. A double-byte character ending in 0x5C resets
            // it, because the quoting works on characters and does not see that byte.
            backslashes = p.ascii && p.bytes == "\\" ? backslashes + 1 : 0;
        }
        for (char c : p.bytes) put(c, !p.ascii && c == '\\');
    }
    for (std::size_t k = 0; k < backslashes; ++k) put('\\', false);
    put('"', false);
    // A foreign 0x5C matters if only backslashes stand between it and a quote, since it then
    // changes how that quote is read. In 932, U+8868 is 95 5C: as the last character of a quoted
    // option it turns the closing quote into a literal one.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!foreign[i]) continue;
        std::size_t j = i + 1;
        while (j < line.size() && line[j] == '\\') ++j;
        if (j < line.size() && line[j] == '"') return true;
    }
    return false;
}

std::size_t launch_line_units(const std::wstring& wizard_path, const decoded_request& request) {
    std::size_t units = 1 + wizard_path.size() + 1 + 1 + 1;
    for (const std::wstring& option : expected_arguments(request)) {
        units += option.size() + 1;
        // An option without these characters is written bare, and its backslashes stay single.
        if (option.find_first_of(L" \t\n\v\"") == std::wstring::npos) continue;
        units += 2;  // the enclosing quotes
        std::size_t backslashes = 0;
        for (wchar_t c : option) {
            if (c == L'"') units += backslashes + 1;  // the run doubled, the quote escaped
            backslashes = c == L'\\' ? backslashes + 1 : 0;
        }
        units += backslashes;  // a run before the closing quote, doubled
    }
    return units;
}

expectation expect(const action_case& c, const std::wstring& own_user, const std::wstring& wizard_path,
                   std::int32_t launch_status) {
    expectation e;
    // The texts are compared exactly, so a different case or a trailing blank counts as another
    // method. The result is returned before reply is set.
    if (!c.has_module || c.module != "tuneup" || !c.has_method || c.method != "start") return e;
    e.reply = true;
    if (!c.has_data) {
        e.status = ERROR_INVALID_PARAMETER;
        return e;
    }
    // The bus's length is a signed 32-bit count in the low half; a negative
    // one is never copied.
    const std::int64_t length = c.override_length ? c.reported_length : static_cast<std::int64_t>(c.data.size());
    // Only the low 32 bits count. 0x180000000 leaves 0x80000000, which is negative and refused,
    // while 0x5a5a5a5a00000040 leaves 64.
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(length)));
    if (low < 0 || low > request_bound) {
        e.status = ERROR_INVALID_PARAMETER;
        return e;
    }
    // Reads low bytes, so c.data must hold at least that many. The cases made here keep to this:
    // an overridden length has either a negative low half or the true size there.
    const decoded_request d = decode(c.data.data(), static_cast<std::size_t>(low));
    e.request_user = d.user_name;
    // Comes before the checks on the options: a request for another user gets no reply even if its
    // options would be refused. The name is stored first so that the caller can still see it.
    if (d.user_name != own_user) {
        e.reply = false;
        return e;
    }
    // One such option refuses the whole request. The result depends on the code page of the
    // machine the model runs on.
    for (const std::wstring& option : expected_arguments(d))
        if (ansi_reader_splits_otherwise(option, ::GetACP())) {
            e.status = ERROR_INVALID_PARAMETER;
            return e;
        }
    // A line of exactly the limit is still allowed.
    if (launch_line_units(wizard_path, d) > process_line_limit) {
        e.status = ERROR_FILENAME_EXCED_RANGE;
        return e;
    }
    e.launch = true;
    e.status = launch_status;
    e.arguments = expected_arguments(d);
    return e;
}

std::uint64_t prologue_length(std::uint64_t seed, const std::wstring& own_user) {
    // The fixed kinds before the sweep, as prologue_case counts them.
    constexpr std::uint64_t fixed = 2 + 12 + 2 + 2 * (7 + 2) + (6 + 1) + 4;
    // fixed comes to 45, the index of the first sweep case. A sweep request of 300 bytes gives
    // 346, the first index that make_case fills at random. A block added to prologue_case has to
    // be added to this sum by hand.
    return fixed + sweep_request(seed, own_user).bytes.size() + 1;
}

action_case make_case(std::uint64_t seed, std::uint64_t index, const std::wstring& own) {
    action_case c;
    if (prologue_case(seed, index, own, c)) return c;

    rng r(seed * 0x9e3779b97f4a7c15ull ^ (index + 1) * 0xd1342543de82ef95ull);
    r.next();
    // Per thousand: 1 big payload, 99 well-formed, 50 with varied module and method, 20 without
    // data, 40 with a negative length, 20 with high bits set, 50 of random bytes and 720 mutated.
    const std::uint64_t kind = r.below(1000);
    if (kind < 1) {  // one case in a thousand carries 2 KB to 16 MB
        c.data = big_payload(r, own, big_size(r), c.description);
        return c;
    }
    built_request request = random_request(r, own);
    if (kind < 100) {
        c.description = "well-formed";
    } else if (kind < 150) {
        c.has_module = !r.chance(10);
        c.module = module_texts[r.below(sizeof module_texts / sizeof module_texts[0])];
        c.has_method = !r.chance(10);
        c.method = method_texts[r.below(sizeof method_texts / sizeof method_texts[0])];
        c.description = "module '" + c.module + "' method '" + c.method + "'";
    } else if (kind < 170) {
        c.has_data = false;
        c.description = "no data";
    } else if (kind < 210) {
        c.override_length = true;
        // The top bit of the low half is forced on, so expect refuses the length whatever the high
        // half holds.
        const auto low = static_cast<std::uint32_t>(0x80000000u | static_cast<std::uint32_t>(r.next()));
        const std::uint64_t high = r.chance(50) ? 0xffffffffull : r.next() >> 32;
        c.reported_length = static_cast<std::int64_t>((high << 32) | low);
        c.description = "negative length";
    } else if (kind < 230) {
        c.override_length = true;
        // The shift by 33 keeps 31 random bits, so the 64-bit length is not negative. The low half
        // is the true size, and the request is judged as if nothing had been overridden.
        c.reported_length = static_cast<std::int64_t>(((r.next() >> 33) << 32) | request.bytes.size());
        c.description = "length with high bits";
    } else if (kind < 280) {
        request.bytes.clear();
        random_bytes(r, request.bytes, r.below(2049));
        c.description = "random bytes";
    } else {
        c.description = "mutated";
        // One round, or else two or three. Later rounds work on bytes already changed, but with
        // the field offsets of the first layout.
        const std::uint64_t rounds = r.chance(25) ? 2 + r.below(2) : 1;
        for (std::uint64_t k = 0; k < rounds; ++k) mutate(r, request, c.description);
    }
    c.data = std::move(request.bytes);
    return c;
}

std::vector<std::wstring> split_like_shell(const std::wstring& program, const std::wstring& parameters) {
    // The program is quoted so that a blank in its path does not split it. It becomes argv[0],
    // which the loop below skips.
    const std::wstring line = L"\"" + program + L"\" " + parameters;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    // Returns one recognisable entry, so that a failed split is not mistaken for an empty argument
    // list.
    if (!argv) return {L"<CommandLineToArgvW failed>"};
    // The strings are copied before LocalFree, which releases the pointers and their texts
    // together.
    for (int i = 1; i < count; ++i) out.emplace_back(argv[i]);
    ::LocalFree(argv);
    return out;
}

std::string printable(const std::wstring& text, std::size_t limit) {
    std::string out;
    auto add = [&out](wchar_t c) {
        if (c >= 0x20 && c < 0x7f && c != L'\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            out += hex;
        }
    };
    if (text.size() <= limit) {
        for (wchar_t c : text) add(c);
        return out;
    }
    // Shows the two ends: with limit 10, a text of 100 units gives 5, the note with the length,
    // and the last 5. The limit counts units of the input, and an escaped one takes six
    // characters.
    for (std::size_t i = 0; i < limit / 2; ++i) add(text[i]);
    out += "...(" + std::to_string(text.size()) + " units)...";
    for (std::size_t i = text.size() - limit / 2; i < text.size(); ++i) add(text[i]);
    return out;
}

}  // namespace fuzz
