// The one place the tests read the product's own table of ids: each must be
// the contract's 16 bytes, so that peers written from the contract answer.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "agent/interface_ids.h"
#include "support/contract.h"

namespace {

// Gives the 16 bytes at id as 32 lowercase hex digits in memory order, so a byte 0x0a becomes
// "0a". The caller must pass an object of at least 16 bytes. Reading through unsigned char keeps a
// byte such as 0x80 from being sign-extended to ffffff80.
std::string bytes_of(const void* id) {
    std::string out;
    for (int i = 0; i < 16; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<const unsigned char*>(id)[i]);
        out += hex;
    }
    return out;
}

// Checks only the ids listed in rows, so a new product id needs its own row here.
TEST(Contract, TheProductsIdsAreTheContractsBytes) {
    struct Row {
        const char* name;
        InterfaceId product;
        contract::id_bytes expected;
    };
    const Row rows[] = {
        {"IZqBaseInterface", ids::IZqBaseInterface, contract::id::IZqBaseInterface},
        {"IServPlugin", ids::IServPlugin, contract::id::IServPlugin},
        {"IUserProcessImplementation", ids::IUserProcessImplementation, contract::id::IUserProcessImplementation},
        {"IUserProcessStopEvent", ids::IUserProcessStopEvent, contract::id::IUserProcessStopEvent},
        {"ISafeElevatedRunClient", ids::ISafeElevatedRunClient, contract::id::ISafeElevatedRunClient},
        {"the framework's main object", ids::FrameworkMainObject, contract::id::FrameworkMainObject},
        {"the product-information interface", ids::IProductInfo, contract::id::IProductInfo},
        {"imsgbus", ids::imsgbus, contract::id::imsgbus},
        {"msgbus::bus", ids::msgbus_bus, contract::id::msgbus_bus},
        {"ibus_config", ids::ibus_config, contract::id::ibus_config},
        {"ibus_config2", ids::ibus_config2, contract::id::ibus_config2},
        {"ibus_config3", ids::ibus_config3, contract::id::ibus_config3},
        {"the stop-event value", ids::StopEventId, contract::id::StopEventId},
    };
    // The two sides have different types, so contract::is compares them. EXPECT rather than ASSERT
    // lets one run report every id that differs, with both byte strings shown.
    for (const auto& r : rows)
        EXPECT_TRUE(contract::is(r.product, r.expected))
            << r.name << ": the product has " << bytes_of(&r.product) << ", the contract " << bytes_of(&r.expected);
}

}  // namespace
