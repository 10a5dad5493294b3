#pragma once
// The optimizer request's fields as the auxiliary service writes them into
// "data", each a member, in the order of contract::request::fields. Written
// once for the tests, the benchmark and both stand-in hosts; it needs no
// standard library, so the Microsoft-ABI host, which has none, builds on it
// too. request_bytes.h writes it into a byte vector.

#include <cstdint>

#include "contract.h"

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

    static constexpr decltype(sizeof 0) text_count = contract::request::text_count;

    // fn(place, value) for each field in the payload's order; place indexes
    // contract::request::fields.
    template <class Self, class Fn>
    static constexpr void for_each_field(Self& self, Fn&& fn) {
        fn(0u, self.user_name);
        fn(1u, self.type);
        fn(2u, self.sevents);
        fn(3u, self.cevents);
        fn(4u, self.source);
        fn(5u, self.name);
        fn(6u, self.id);
        fn(7u, self.params_b64);
        fn(8u, self.timestamp);
    }
    template <class Fn>
    constexpr void for_each_field(Fn&& fn) const {
        for_each_field(*this, fn);
    }
    template <class Fn>
    constexpr void for_each_field(Fn&& fn) {
        for_each_field(*this, fn);
    }

    // fn(text) for each text in the payload's order.
    template <class Fn>
    void for_each_text(Fn&& fn) const;
};

// A visitor of for_each_field split by kind: on_text(value) for the texts,
// on_number(value) for the numbers.
template <class OnText, class OnNumber>
struct by_kind {
    OnText on_text;
    OnNumber on_number;
    constexpr void operator()(unsigned, const std::int64_t& value) const { on_number(value); }
    template <class Text>
    constexpr void operator()(unsigned, const Text& value) const {
        on_text(value);
    }
};
template <class OnText, class OnNumber>
constexpr by_kind<OnText, OnNumber> split(OnText on_text, OnNumber on_number) {
    return {on_text, on_number};
}

template <class Text>
template <class Fn>
void fields<Text>::for_each_text(Fn&& fn) const {
    for_each_field(split([&fn](const Text& text) { fn(text); }, [](std::int64_t) {}));
}

// The members above are the contract's list: one each, in its places, a
// number where it says a number.
struct contract_probe {
    unsigned* visited;
    bool* matches;
    constexpr void at(unsigned place, bool number) const {
        *matches = *matches && place == *visited && place < contract::request::field_count &&
                   number == (contract::request::fields[place].kind == contract::request::encoding::int64);
        ++*visited;
    }
    constexpr void operator()(unsigned place, const std::int64_t&) const { at(place, true); }
    constexpr void operator()(unsigned place, const wchar_t* const&) const { at(place, false); }
};
constexpr bool members_follow_contract() {
    unsigned visited = 0;
    bool matches = true;
    fields<const wchar_t*> probe{};
    probe.for_each_field(contract_probe{&visited, &matches});
    return matches && visited == contract::request::field_count;
}
static_assert(members_follow_contract(), "request_wire::fields must hold contract::request::fields, in order");

// The payload through a sink: sink.text(t) writes one counted string (a
// signed 32-bit count of units, then the units), sink.int64(v) one number;
// both little-endian.
template <class Text, class Sink>
void write(const fields<Text>& request, Sink& sink) {
    request.for_each_field(split([&sink](const Text& text) { sink.text(text); },
                                 [&sink](std::int64_t number) { sink.int64(number); }));
}

}  // namespace request_wire
