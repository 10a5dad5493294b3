// What decoding an optimizer request with MemoryStream costs beside what
// any decoder of the wire form must do, and whether it touches the heap for
// a request that fits the stream's inline buffer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent/memory_stream.h"
#include "agent/nul_scan.h"
#include "tests/support/alloc_counter.h"
#include "bench_main.h"
#include "harness.h"
#include "request.h"

namespace {

volatile std::size_t sink = 0;

// As the handler reads it: Attach, eight strings, the timestamp.
std::size_t decode(const std::vector<unsigned char>& bytes) {
    MemoryStream stream;
    if (!stream.Attach(bytes.data(), static_cast<std::int32_t>(bytes.size()))) return 0;
    std::wstring s[8];
    for (auto& one : s) one = stream.ReadWideString();
    const std::int64_t timestamp = stream.ReadInt64();
    std::size_t n = static_cast<std::size_t>(timestamp);
    for (const auto& one : s) n += one.size();
    return n;
}

// Where each string's units lie, for the scan row.
struct string_place {
    std::size_t offset;
    std::size_t units;
};
struct places {
    string_place at[8];
    explicit places(const bench::request& r) {
        std::size_t offset = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            at[i] = {offset + 4, r.strings(i)->size()};
            offset += 4 + 2 * at[i].units;
        }
    }
};

// What any decoder of this wire form must do, no more and no less: a
// private copy of the request (in a buffer of its own of 1024 bytes up to
// that size, as the stream keeps it; above, a heap block of exactly its
// size, freed at the end), and for each of the eight strings its count
// read and checked against the bytes left, its units scanned for the first
// NUL (the value ends there; the product's own scan), and the string built.
std::size_t fair_baseline(const std::vector<unsigned char>& bytes) {
    unsigned char inline_copy[MemoryStream::inline_size];
    const std::size_t size = bytes.size();
    unsigned char* copy = size <= sizeof inline_copy ? inline_copy : new unsigned char[size];
    std::memcpy(copy, bytes.data(), size);
    std::wstring s[8];
    std::size_t at = 0;
    for (auto& one : s) {
        std::int32_t count = 0;
        if (size - at < 4) break;
        std::memcpy(&count, copy + at, 4);
        at += 4;
        const auto units = static_cast<std::size_t>(count < 0 ? 0 : count);
        if (units > (size - at) / 2) break;
        one.assign(reinterpret_cast<const wchar_t*>(copy + at), agent::units_before_nul(copy + at, units));
        at += 2 * units;
    }
    std::int64_t timestamp = 0;
    if (size - at >= 8) std::memcpy(&timestamp, copy + at, 8);
    if (copy != inline_copy) delete[] copy;
    std::size_t n = static_cast<std::size_t>(timestamp);
    for (const auto& one : s) n += one.size();
    return n;
}

// Not the product's: the scan ReadWideString had before the SSE2 one, four
// units a step in a 64-bit word, to show what the SSE2 scan saves.
std::size_t four_unit_scan(const unsigned char* at, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        std::uint64_t v;
        std::memcpy(&v, at + 2 * i, sizeof v);
        if (((v - 0x0001000100010001ull) & ~v & 0x8000800080008000ull) != 0) break;
    }
    for (; i < count; ++i)
        if (at[2 * i] == 0 && at[2 * i + 1] == 0) return i;
    return count;
}

// Attach alone: the private copy, and its heap block above 1024 bytes.
std::size_t attach_only(const std::vector<unsigned char>& bytes) {
    MemoryStream stream;
    if (!stream.Attach(bytes.data(), static_cast<std::int32_t>(bytes.size()))) return 0;
    return static_cast<std::size_t>(stream.size) + stream.buffer[stream.size - 1];
}

}  // namespace

void bench_decoding(std::vector<bench::row>& rows) {
    for (std::size_t total : {std::size_t{1024}, std::size_t{65536}}) {
        const bench::request r = bench::request_of_size(L"user1.CORP", total);
        const std::vector<unsigned char> bytes = r.bytes();
        const places where(r);
        const std::size_t batch = total > 4096 ? 200 : 5000;
        const bench::pair_ns measured = bench::paired_median_ns(
            [&] { sink = sink + decode(bytes); }, [&] { sink = sink + fair_baseline(bytes); }, batch);
        const std::string size = total > 4096 ? "64 KB" : "1 KB";
        const std::string copy = total > 4096 ? "a heap block of exactly its size, the copy"
                                              : "the copy into a 1024-byte buffer on the stack (the stream's inline one)";
        rows.push_back({"decoding a " + size + " optimizer request with MemoryStream",
                        "the format's own work: " + copy +
                            ", each count read and checked, each string's NUL scan (the same scan), eight strings "
                            "built",
                        measured.figure, measured.baseline, "ns", "at most 1.5x", 1.5,
                        "the baseline: what any decoder of the format must do", 0, 0, 0, false,
                        "the stream does more than the copy, the scans and the strings"});
        const bench::pair_ns attach = bench::paired_median_ns(
            [&] { sink = sink + attach_only(bytes); }, [&] { sink = sink + decode(bytes); }, batch);
        rows.push_back({"of it: MemoryStream::Attach alone, " + size, "decoding with MemoryStream", attach.figure,
                        attach.baseline, "ns", "report", 0});
        if (total > 4096) {
            const unsigned char* units = bytes.data() + where.at[7].offset;
            const std::size_t count = where.at[7].units;
            const bench::pair_ns scan = bench::paired_median_ns(
                [&] { sink = sink + agent::units_before_nul(units, count); },
                [&] { sink = sink + four_unit_scan(units, count); }, batch);
            rows.push_back({"of it: the NUL scan of its long string (" + std::to_string(count) +
                                " units), SSE2, 32 units a step",
                            "not the product: the previous scan, 4 units a step", scan.figure, scan.baseline, "ns",
                            "report", 0});
        }
    }

    // Heap blocks taken while handling requests of up to 1024 bytes: whatever
    // Attach and the reads take beyond the blocks of the eight result strings
    // themselves (strings of more than seven units live on the heap).
    std::int64_t worst_inside = 0, worst_total = 0, worst_strings = 0;
    for (std::size_t total : {std::size_t{40}, std::size_t{200}, std::size_t{512}, std::size_t{1000}, std::size_t{1024}}) {
        const bench::request r = bench::request_of_size(L"user1.CORP", total);
        const std::vector<unsigned char> bytes = r.bytes();
        if (bytes.size() > 1024) continue;
        std::int64_t with_stream = 0, strings_alone = 0;
        {
            alloc_counter::thread_count count;
            sink = sink + decode(bytes);
            with_stream = count.so_far();
        }
        {
            alloc_counter::thread_count count;
            sink = sink + fair_baseline(bytes);  // its copy is on the stack at this size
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
                    "none", static_cast<double>(worst_inside), 0, "", "0", 0, "", 0, 0, 0, false,
                    "Attach or a read took a heap block for a request that fits the inline buffer"});
}

// The 64 KB decoding, its fair baseline, or both in turn, calls times: the
// calling script counts the process's minor page faults from outside (Wine
// reports none to the program itself).
void run_fault_loop(const std::string& which, int calls) {
    const bench::request r = bench::request_of_size(L"user1.CORP", 65536);
    const std::vector<unsigned char> bytes = r.bytes();
    for (int i = 0; i < calls; ++i) {
        if (which != "baseline") sink = sink + decode(bytes);
        if (which != "decode") sink = sink + fair_baseline(bytes);
    }
}
