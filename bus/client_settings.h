#pragma once
// What this agent tells the bus about itself when it registers. A plain
// record; msgbus::bus_config hands it to the bus piece by piece.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace msgbus {

struct plain_channel {
    std::string name;
    std::int32_t flags = 0;
};

struct served_channel {
    std::string name;
    std::int32_t flags = 0;
    std::string server;
};

struct endpoint {
    std::string pipe_name;
    // Handed out with every channel of the endpoint.
    std::variant<std::int32_t, std::string> qualifier;
    // The alternative decides which enumeration hands the channels out.
    std::variant<std::vector<plain_channel>, std::vector<served_channel>> channel_list;
};

struct client_settings {
    std::string client_name;
    // The bus names its two flags only by their order and says no more of
    // them; this agent sets both.
    bool first_flag = false;
    std::vector<std::string> channels;
    std::vector<endpoint> endpoints;
    bool second_flag = false;
};

// This agent's constants.
client_settings make_client_settings();

}  // namespace msgbus
