// What decoding an optimizer request with MemoryStream costs, and whether
// it touches the heap for a request that fits the stream's inline buffer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent/memory_stream.h"
#include "tests/support/alloc_counter.h"
#include "bench_main.h"
#include "harness.h"
#include "request.h"

namespace {

volatile std::size_t sink = 0;

// As the handler reads it: Attach, eight strings, the timestamp.
std::size_t decode(const std::vector<unsigned char>& bytes) {
    MemoryStream stream;
    stream.Attach(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    std::wstring s[8];
    for (auto& one : s) one = stream.ReadWideString();
    const std::int64_t timestamp = stream.ReadInt64();
    std::size_t n = static_cast<std::size_t>(timestamp);
    for (const auto& one : s) n += one.size();
    return n;
}

// What any decoder must do: copy the bytes, and allocate the eight results.
std::size_t copy_and_allocate(const std::vector<unsigned char>& bytes, unsigned char* into,
                              const std::size_t (&lengths)[8]) {
    std::memcpy(into, bytes.data(), bytes.size());
    std::wstring s[8];
    for (int i = 0; i < 8; ++i) s[i] = std::wstring(lengths[i], L'\0');
    std::size_t n = into[bytes.size() - 1];
    for (const auto& one : s) n += one.size();
    return n;
}

// Not the product's: the same reading with each string's units copied in
// one go (UTF-16 little-endian is wchar_t's own form here) after a scan for
// the NUL, to show what the zero fill and the unit-by-unit loops of
// ReadWideString cost.
std::wstring read_whole_units(const unsigned char* at, std::int32_t available, std::int32_t& position) {
    std::int32_t units = 0;
    if (available - position < 4) return std::wstring();
    std::memcpy(&units, at + position, 4);
    position += 4;
    if (units < 0 || units >= (1 << 30) || 2 * static_cast<std::int64_t>(units) > available - position)
        return std::wstring();
    const unsigned char* first = at + position;
    std::int32_t length = 0;
    for (std::uint16_t unit = 1; length < units; ++length) {
        std::memcpy(&unit, first + 2 * length, 2);
        if (unit == 0) break;
    }
    // Built from the units at once: no zero fill first (the runtime's wmemset
    // goes unit by unit) and no second pass. The units are 2-byte aligned.
    std::wstring text(reinterpret_cast<const wchar_t*>(first), static_cast<std::size_t>(length));
    position += 2 * units;
    return text;
}

std::size_t decode_whole_units(const std::vector<unsigned char>& bytes) {
    MemoryStream stream;
    stream.Attach(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    std::int32_t position = 0;
    std::wstring s[8];
    for (auto& one : s) one = read_whole_units(stream.buffer, stream.size, position);
    std::size_t n = 0;
    for (const auto& one : s) n += one.size();
    return n;
}

// Attach alone: the private copy, and its heap block above 1024 bytes.
std::size_t attach_only(const std::vector<unsigned char>& bytes) {
    MemoryStream stream;
    stream.Attach(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return static_cast<std::size_t>(stream.size) + stream.buffer[stream.size - 1];
}

}  // namespace

void bench_decoding(std::vector<bench::row>& rows) {
    std::vector<unsigned char> copy_target(70000);
    for (std::size_t total : {std::size_t{1024}, std::size_t{65536}}) {
        const bench::request r = bench::request_of_size(L"user1.CORP", total);
        const std::vector<unsigned char> bytes = r.bytes();
        std::size_t lengths[8];
        for (std::size_t i = 0; i < 8; ++i) lengths[i] = r.strings(i)->size();
        const std::size_t batch = total > 4096 ? 200 : 5000;
        const bench::pair_ns measured = bench::paired_median_ns(
            [&] { sink = sink + decode(bytes); },
            [&] { sink = sink + copy_and_allocate(bytes, copy_target.data(), lengths); }, batch);
        const double decoded = measured.figure, baseline = measured.baseline;
        const std::string size = total > 4096 ? "64 KB" : "1 KB";
        rows.push_back({"decoding a " + size + " optimizer request with MemoryStream",
                        "memcpy of the same bytes plus the allocation of the eight strings", decoded, baseline, "ns",
                        "at most 2x", 2.0});
        const bench::pair_ns attach = bench::paired_median_ns(
            [&] { sink = sink + attach_only(bytes); }, [&] { sink = sink + decode(bytes); }, batch);
        rows.push_back({"of it: MemoryStream::Attach alone, " + size, "decoding with MemoryStream", attach.figure,
                        attach.baseline, "ns", "report", 0});
        const bench::pair_ns whole = bench::paired_median_ns(
            [&] { sink = sink + decode_whole_units(bytes); },
            [&] { sink = sink + copy_and_allocate(bytes, copy_target.data(), lengths); }, batch);
        rows.push_back({"not the product: the same " + size + " decoding with whole-unit copies",
                        "memcpy of the same bytes plus the allocation of the eight strings", whole.figure,
                        whole.baseline, "ns", "at most 2x", 2.0});
    }

    // The zero fill that both ReadWideString and the baseline pay: a string
    // of n units made as std::wstring(n, 0), against copying one of n units.
    {
        const std::size_t n = bench::request_of_size(L"user1.CORP", 65536).params_b64.size();
        const std::wstring model(n, L'x');
        const bench::pair_ns fill = bench::paired_median_ns(
            [&] {
                std::wstring made(n, L'\0');
                sink = sink + made.size() + made[n / 2];
            },
            [&] {
                std::wstring made(model);
                sink = sink + made.size() + made[n / 2];
            },
            200);
        rows.push_back({"of it: std::wstring(n, 0) for the 64 KB request's long string alone",
                        "copy-constructing a string of the same length", fill.figure, fill.baseline, "ns", "report",
                        0});
    }

    // Heap blocks taken while handling requests of up to 1024 bytes: whatever
    // Attach and the reads take beyond the blocks of the eight result strings
    // themselves (strings of more than seven units live on the heap; the
    // baseline allocates those too).
    std::int64_t worst_inside = 0, worst_total = 0, worst_strings = 0;
    for (std::size_t total : {std::size_t{40}, std::size_t{200}, std::size_t{512}, std::size_t{1000}, std::size_t{1024}}) {
        const bench::request r = bench::request_of_size(L"user1.CORP", total);
        const std::vector<unsigned char> bytes = r.bytes();
        if (bytes.size() > 1024) continue;
        std::size_t lengths[8];
        for (std::size_t i = 0; i < 8; ++i) lengths[i] = r.strings(i)->size();
        std::int64_t with_stream = 0, strings_alone = 0;
        {
            alloc_counter::thread_count count;
            sink = sink + decode(bytes);
            with_stream = count.so_far();
        }
        {
            alloc_counter::thread_count count;
            sink = sink + copy_and_allocate(bytes, copy_target.data(), lengths);
            strings_alone = count.so_far();
        }
        worst_inside = std::max(worst_inside, with_stream - strings_alone);
        if (total == 1024) {
            worst_total = with_stream;
            worst_strings = strings_alone;
        }
    }
    rows.push_back({"heap allocations inside MemoryStream, request of up to 1024 bytes (at 1024 bytes " +
                        std::to_string(worst_total) + " in all, " + std::to_string(worst_strings) +
                        " of them the eight result strings' own)",
                    "none", static_cast<double>(worst_inside), 0, "", "0", 0});
}
