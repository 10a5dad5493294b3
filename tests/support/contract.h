#pragma once
// The system's contract as its peers know it, written once for the tests
// and the stand-ins: interface ids as the 16 bytes that cross a table,
// table positions, the names records are written under and the texts of
// those records. Nothing here is taken from the product's headers; a test
// that needs an id, a position or a record text takes it from here, so a
// value changed in the product shows as a peer that no longer answers.
// Compiled by g++ and by clang in Microsoft's ABI without a standard
// library: this header includes nothing.

namespace contract {

// An id as 16 bytes: the first 64-bit half, then the second, each
// little-endian. Converts to any id type of two 64-bit halves named first
// and second, so a test or a peer passes it where its own type is asked for.
struct id_bytes {
    unsigned char bytes[16];

    constexpr unsigned long long half(int at) const {
        unsigned long long value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[at + i];
        return value;
    }
    template <class Id, decltype(Id{}.second) * = nullptr>
    constexpr operator Id() const {  // NOLINT(google-explicit-constructor): the point of the type
        return Id{half(0), half(8)};
    }
};

// Whether an id, as the bytes that crossed, is this one.
template <class Id>
bool is(const Id& id, const id_bytes& expected) {
    static_assert(sizeof(Id) == 16, "an interface id is 16 bytes");
    const auto* crossed = reinterpret_cast<const unsigned char*>(&id);
    for (int i = 0; i < 16; ++i)
        if (crossed[i] != expected.bytes[i]) return false;
    return true;
}

namespace id {
// Each with the (first half, second half) it is written as.
// (0xbc90fca366551ab3, 0x514be292f7c5425f)
constexpr id_bytes IZqBaseInterface{
    {0xb3, 0x1a, 0x55, 0x66, 0xa3, 0xfc, 0x90, 0xbc, 0x5f, 0x42, 0xc5, 0xf7, 0x92, 0xe2, 0x4b, 0x51}};
// (0x983304d0414e2323, 0xe952825d7c884176)
constexpr id_bytes IServPlugin{
    {0x23, 0x23, 0x4e, 0x41, 0xd0, 0x04, 0x33, 0x98, 0x76, 0x41, 0x88, 0x7c, 0x5d, 0x82, 0x52, 0xe9}};
// (0x9217acdfb27e5ba3, 0x1cc953609ca646b6)
constexpr id_bytes IUserProcessImplementation{
    {0xa3, 0x5b, 0x7e, 0xb2, 0xdf, 0xac, 0x17, 0x92, 0xb6, 0x46, 0xa6, 0x9c, 0x60, 0x53, 0xc9, 0x1c}};
// (0x911e5aade7e676e8, 0x3bc8eb4d11da4042)
constexpr id_bytes IUserProcessStopEvent{
    {0xe8, 0x76, 0xe6, 0xe7, 0xad, 0x5a, 0x1e, 0x91, 0x42, 0x40, 0xda, 0x11, 0x4d, 0xeb, 0xc8, 0x3b}};
// (0x9fde8942576bd266, 0xdc08006255ee4594)
constexpr id_bytes ISafeElevatedRunClient{
    {0x66, 0xd2, 0x6b, 0x57, 0x42, 0x89, 0xde, 0x9f, 0x94, 0x45, 0xee, 0x55, 0x62, 0x00, 0x08, 0xdc}};
// The framework's main object, "ServMain": (0xab023426c0e83300, 0x17679a968482482f)
constexpr id_bytes FrameworkMainObject{
    {0x00, 0x33, 0xe8, 0xc0, 0x26, 0x34, 0x02, 0xab, 0x2f, 0x48, 0x82, 0x84, 0x96, 0x9a, 0x67, 0x17}};
// The product-information interface: (0x666b97245666c9d0, 0xf666c93d61084666)
constexpr id_bytes IProductInfo{
    {0xd0, 0xc9, 0x66, 0x56, 0x24, 0x97, 0x6b, 0x66, 0x66, 0x46, 0x08, 0x61, 0x3d, 0xc9, 0x66, 0xf6}};
// (0xaa617355b06721f0, 0xfe27bd12ba2248df)
constexpr id_bytes imsgbus{
    {0xf0, 0x21, 0x67, 0xb0, 0x55, 0x73, 0x61, 0xaa, 0xdf, 0x48, 0x22, 0xba, 0x12, 0xbd, 0x27, 0xfe}};
// msgbus::bus: (0x81545151a4e72244, 0xd17fef4f16524321)
constexpr id_bytes msgbus_bus{
    {0x44, 0x22, 0xe7, 0xa4, 0x51, 0x51, 0x54, 0x81, 0x21, 0x43, 0x52, 0x16, 0x4f, 0xef, 0x7f, 0xd1}};
// (0xa7e80e7eee184d08, 0xf4eeb3e76b424ed9)
constexpr id_bytes ibus_config{
    {0x08, 0x4d, 0x18, 0xee, 0x7e, 0x0e, 0xe8, 0xa7, 0xd9, 0x4e, 0x42, 0x6b, 0xe7, 0xb3, 0xee, 0xf4}};
// (0xa1e1d40f33a5e9d8, 0x5767eb840607475a)
constexpr id_bytes ibus_config2{
    {0xd8, 0xe9, 0xa5, 0x33, 0x0f, 0xd4, 0xe1, 0xa1, 0x5a, 0x47, 0x07, 0x06, 0x84, 0xeb, 0x67, 0x57}};
// (0x9f95b2ff0b39b462, 0xa243b90534344950)
constexpr id_bytes ibus_config3{
    {0x62, 0xb4, 0x39, 0x0b, 0xff, 0xb2, 0x95, 0x9f, 0x50, 0x49, 0x34, 0x34, 0x05, 0xb9, 0x43, 0xa2}};
// Not an interface: what GetStopEventId reports. (0xb1cc0934ec2fb510, 0xd036eab85c994f5d)
constexpr id_bytes StopEventId{
    {0x10, 0xb5, 0x2f, 0xec, 0x34, 0x09, 0xcc, 0xb1, 0x5d, 0x4f, 0x99, 0x5c, 0xb8, 0xea, 0x36, 0xd0}};
}  // namespace id

// Positions in each table, from 0, by the name of the operation there;
// "reserved<n>" is a position nothing of this system calls, "destructor"
// the one destructor slot of Microsoft's ABI.
namespace slots {
constexpr const char* base[] = {"GetInterface"};
constexpr const char* plugin[] = {"GetInterface", "Init", "UnInit", "Start", "Stop"};
constexpr const char* user_process[] = {"GetInterface", "destructor", "OnStarting",
                                        "OnStopping",   "OnCrash",    "OnEndSession"};
constexpr const char* stop_event[] = {"destructor", "GetStopEventId", "IsStopEventEnabled"};
constexpr const char* loader[] = {"reserved0",  "reserved1",         "reserved2",   "reserved3", "reserved4",
                                  "reserved5",  "reserved6",         "reserved7",   "reserved8", "reserved9",
                                  "reserved10", "LoadConfiguration", "StartLoaded", "StopLoaded"};
constexpr const char* mode[] = {"reserved0", "InitMode", "UnInitMode"};
constexpr const char* plugin_manager[] = {"reserved0", "FreePlugin"};
constexpr const char* main_object[] = {"reserved0", "GetPluginManager", "GetLoader", "GetModeInterface"};
constexpr const char* component_manager[] = {"GetPlugin", "FreePlugin"};
constexpr const char* host_context[] = {"reserved0", "GetComponentManager"};
constexpr const char* elevated_run[] = {"Run"};
constexpr const char* product_info[] = {"GetInterface", "reserved1", "reserved2", "reserved3",
                                        "reserved4",    "reserved5", "GetValue"};
constexpr const char* message[] = {
    "reserved0",    "reserved1",  "reserved2",  "reserved3",     "reserved4",  "reserved5",  "reserved6", "reserved7",
    "reserved8",    "set_int64",  "get_string", "reserved11",    "reserved12", "reserved13", "get_bytes", "reserved15",
    "has_property", "reserved17", "reply",      "prepare_reply", "reserved20", "reserved21", "release"};
constexpr const char* subscriber[] = {"reserved0", "reserved1", "reserved2", "owner_channel", "set_callback"};
constexpr const char* channel[] = {"reserved0", "reserved1", "reserved2",  "reserved3",
                                   "reserved4", "subscribe", "unsubscribe"};
constexpr const char* core[] = {"reserved0", "create_message", "reserved2", "reserved3", "find_channel"};
constexpr const char* bus[] = {"GetInterface", "core"};
constexpr const char* imsgbus[] = {"GetInterface", "register_client", "unregister_client", "get_bus_object"};
constexpr const char* bus_config[] = {"GetInterface",       "get_first_flag",      "next_channel",
                                      "next_plain_channel", "next_served_channel", "next_product_value",
                                      "get_second_flag"};
}  // namespace slots

// The qualified names records are written under.
namespace qualified {
constexpr const wchar_t* plugin_init = L"TandrelAgentPlugin::Init";
constexpr const wchar_t* plugin_start = L"TandrelAgentPlugin::Start";
constexpr const wchar_t* launch = L"TandrelAgentPlugin::StartTandrelOptimizer";
}  // namespace qualified

// Record texts, as formats, each with the level it is written at.
namespace text {
constexpr const wchar_t* run_failed = L"ISafeElevatedRunClient::Run failed with error code %d";             // 4
constexpr const wchar_t* no_run_client = L"Invalid ISafeElevatedRunClient instance";                        // 4
constexpr const wchar_t* shell_status = L"ShellExecuteExW returned with status code %d";                    // 16
constexpr const wchar_t* invalid_component_manager = L"Invalid component manager";                          // 4
constexpr const wchar_t* get_plugin_failed = L"IPlgComponentManager::GetPlugin failed with error code %d";  // 4
constexpr const wchar_t* no_bus = L"msgbus::get_bus failed";                                                // 4
constexpr const wchar_t* no_channel = L"msgbus::bus::get_channel failed";                                   // 4
constexpr const wchar_t* no_subscriber = L"msgbus::channel::subscribe failed";                              // 4
}  // namespace text

// The served channel's qualifier: tag 0 (an integer), the integer 0.
constexpr unsigned served_qualifier_tag = 0;
constexpr long long served_qualifier_integer = 0;

// The position of an operation in one of the tables above; the count of
// the table when it is not there, which no table answers.
template <unsigned long long N>
constexpr unsigned long long position(const char* const (&table)[N], const char* name) {
    for (unsigned long long i = 0; i < N; ++i) {
        const char* a = table[i];
        const char* b = name;
        while (*a && *a == *b) ++a, ++b;
        if (*a == *b) return i;
    }
    return N;
}

// The optimizer request's fields as the auxiliary service writes them into
// "data", in the payload's order: counted UTF-16 strings and little-endian
// 64-bit numbers, one after the other. The tests, the fuzzer's model, the
// benchmark and both stand-in hosts read this list; a field the agent
// decodes that is not here fails the contract test.
namespace request {
enum class encoding { text, int64 };
struct field {
    const wchar_t* option;  // its name on the wizard's command line, after "--"
    encoding kind;
    unsigned line_place;  // its place among the wizard's options, 0 first
};
constexpr field fields[] = {
    {L"user_name", encoding::text, 6}, {L"type", encoding::text, 0},       {L"sevents", encoding::text, 1},
    {L"cevents", encoding::text, 2},   {L"source", encoding::text, 3},     {L"name", encoding::text, 4},
    {L"id", encoding::text, 5},        {L"params.b64", encoding::text, 7}, {L"timestamp", encoding::int64, 8},
};
constexpr unsigned field_count = sizeof fields / sizeof fields[0];

constexpr unsigned count_of(encoding kind) {
    unsigned n = 0;
    for (const field& f : fields) n += f.kind == kind ? 1 : 0;
    return n;
}
constexpr unsigned text_count = count_of(encoding::text);

// The place in the payload of the option at a place on the command line.
constexpr unsigned at_line_place(unsigned line_place) {
    for (unsigned i = 0; i < field_count; ++i)
        if (fields[i].line_place == line_place) return i;
    return field_count;
}

// The largest payload the agent copies: each string of one command line's
// units and a NUL (32768 units), and each number.
constexpr long long max_bytes = text_count * (4 + 2 * 32768LL) + (field_count - text_count) * 8LL;
}  // namespace request

// The count of elements of one of the tables above.
template <class T, unsigned long long N>
constexpr unsigned long long count(T (&)[N]) {
    return N;
}

}  // namespace contract
