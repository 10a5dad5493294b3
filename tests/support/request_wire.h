#pragma once
// The optimizer request's fields as the auxiliary service writes them into
// "data": the counted strings in this order, then the timestamp. Written
// once for the tests, the benchmark and both stand-in hosts; it needs no
// standard library, so the Microsoft-ABI host, which has none, builds on it
// too. request_bytes.h writes it into a byte vector.

#include <cstdint>

namespace request_wire {

// Text is std::wstring, or const wchar_t* where there is no library.
template <class Text>
struct fields {
    Text user_name{};
    Text type{};
    Text sevents{};
    Text cevents{};
    Text source{};
    Text name{};
    Text id{};
    Text params_b64{};
    std::int64_t timestamp = 0;

    static constexpr decltype(sizeof 0) text_count = 8;

    // fn(text) for each text in the payload's order.
    template <class Fn>
    void for_each_text(Fn&& fn) const {
        fn(user_name);
        fn(type);
        fn(sevents);
        fn(cevents);
        fn(source);
        fn(name);
        fn(id);
        fn(params_b64);
    }
};

// The payload through a sink: sink.text(t) writes one counted string (a
// signed 32-bit count of units, then the units), sink.int64(v) the
// timestamp; both little-endian.
template <class Text, class Sink>
void write(const fields<Text>& request, Sink& sink) {
    request.for_each_text([&sink](const Text& text) { sink.text(text); });
    sink.int64(request.timestamp);
}

}  // namespace request_wire
