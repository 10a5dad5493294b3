#pragma once
// The product's request value as the tests' wire fields, member by member,
// so that expectations are written from the contract's list
// (request_bytes::options_of) and not from the product's own table. A field
// the product has and this mapping lacks fails RequestFields.*.

#include "agent/optimizer_request.h"
#include "support/request_bytes.h"

inline request_bytes::request wire_fields_of(const agent::optimizer_request& o) {
    request_bytes::request r;
    r.user_name = o.user_name;
    r.type = o.type;
    r.sevents = o.sevents;
    r.cevents = o.cevents;
    r.source = o.source;
    r.name = o.name;
    r.id = o.id;
    r.params_b64 = o.params_b64;
    r.timestamp = o.timestamp;
    return r;
}
