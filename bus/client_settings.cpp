/*
 * Builds the fixed settings this agent registers with: one channel, listed by name and again as a
 * served channel of one pipe endpoint.
 */
#include "bus/client_settings.h"

#include <utility>

namespace msgbus {

namespace {
constexpr char client_name[] = "tandrelagent";
constexpr char action_channel[] = "cl.zqauxsrv.actions";
constexpr char server_pipe[] = R"(\\.\PIPE\local\msgbus\zqauxsrv)";
constexpr char server_name[] = "zqauxsrv";
constexpr std::int32_t action_channel_flags = 3;
}  // namespace

client_settings make_client_settings() {
    client_settings settings;
    settings.client_name = client_name;
    settings.first_flag = true;
    settings.channels.emplace_back(action_channel);

    endpoint server;
    server.pipe_name = server_pipe;
    server.qualifier = std::int32_t{0};
    // Assigning this vector type selects the second alternative, so bus_config hands the channel
    // out through next_served_channel and next_plain_channel finds none.
    server.channel_list =
        std::vector<served_channel>{served_channel{action_channel, action_channel_flags, server_name}};
    settings.endpoints.push_back(std::move(server));

    settings.second_flag = true;
    return settings;
}

}  // namespace msgbus
