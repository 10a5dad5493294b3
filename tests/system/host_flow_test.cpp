// The stand-in host drives the staged agent from its first call to its last.

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/contract.h"
#include "bus/component_entries.h"
#include "support/component_dll.h"

namespace {

// Keeps the low byte of each unit, so the result is exact for ASCII only. The paths that are
// opened or compared through it have to be ASCII.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring own_folder() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, n);
    // The + 1 keeps the trailing backslash, so callers append a file name directly: C:\t\a.exe
    // gives C:\t\.
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// A file that is missing or cannot be opened reads as an empty string, which the polling loops
// below rely on while the wizard has not written yet. Binary mode leaves line ends as they were
// written, so has_line has to accept both kinds.
std::string read_file(const std::wstring& path) {
    std::ifstream in(narrow(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The staged installation under test: the build's, or the copy that
// ZQ_TEST_STAGE names (a folder holding host\ and agent\), as the release
// check runs this test on the signed DLL.
std::wstring stage_path(const wchar_t* built, const wchar_t* in_stage) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"ZQ_TEST_STAGE", buffer, MAX_PATH);
    // Zero means the variable is unset or empty. A result of MAX_PATH or more is the size that
    // would have been needed, and the buffer then holds no usable path. Either way the build's own
    // path is taken. With C:\stage the host becomes C:\stage\host\zquserhost.exe.
    if (n == 0 || n >= MAX_PATH) return built;
    return std::wstring(buffer, n) + in_stage;
}
// These are set up in the order they stand here, before main runs. The constants agent and xml
// further down are made from agent_folder and so have to stay below it.
const std::wstring host_exe = stage_path(ZQ_HOST_EXE, L"\\host\\zquserhost.exe");
const std::wstring agent_folder = stage_path(ZQ_AGENT_FOLDER, L"\\agent\\");
const std::wstring host_folder = stage_path(ZQ_HOST_FOLDER, L"\\host\\");

struct HostRun {
    // Stays at this value when the host could not be started, so a test that expects 0 or 1 fails
    // on the exit code too.
    DWORD exit_code = 0xFFFFFFFF;
    std::string output;
    std::vector<std::string> events;
    // The events in order, each closed by a semicolon, so one string comparison checks both the
    // calls and their sequence. Lines beginning with "listed:" are left out here but stay in
    // events: create:ServMain, listed:x, unloaded gives "create:ServMain;unloaded;".
    std::string joined_events() const {
        std::string out;
        for (const auto& e : events)
            if (e.rfind("listed:", 0) != 0) out += e + ";";
        return out;
    }
    // Matches through to the line end, so "OnStarting: 50" is not found in a line that says
    // "OnStarting: 5023".
    bool has_line(const std::string& line) const { return output.find("host: " + line + "\n") != std::string::npos ||
                                                          output.find("host: " + line + "\r\n") != std::string::npos; }
};

// Runs the host with arguments and framework switches, bounded in time.
HostRun run_host(const std::wstring& arguments, const std::vector<std::pair<const wchar_t*, const wchar_t*>>& environment = {}) {
    HostRun run;
    // Files of their own for each run: a wizard the host started may still
    // hold the output it inherited.
    static int runs = 0;
    const std::wstring n = std::to_wstring(++runs);
    // The numbering starts at 1 again in each run of the test program, so a file of the same name
    // may be left from before. It is deleted first, because a host that makes no framework call
    // would otherwise seem to have made the old ones.
    const std::wstring events_path = own_folder() + L"host_framework_events_" + n + L".txt";
    const std::wstring output_path = own_folder() + L"host_output_" + n + L".txt";
    ::DeleteFileW(events_path.c_str());
    ::SetEnvironmentVariableW(L"ZQ_FWK_EVENTS", events_path.c_str());
    // Set in this process, because the host is started with a null environment block and so
    // inherits these. They are removed again once the start has been tried.
    for (const auto& v : environment) ::SetEnvironmentVariableW(v.first, v.second);

    // The handle has to be inheritable, and CreateProcessW has to be told to inherit handles, for
    // the host to write into this file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = ::CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << narrow(output_path) << ", error " << ::GetLastError();
        return run;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = nullptr;
    // The quotes keep a host path with blanks together as the first argument. The command has to
    // be a writable string, since CreateProcessW may modify it in place.
    std::wstring command = L"\"" + host_exe + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    // Wine's process creation now and then answers ERROR_INTERNAL_ERROR on a
    // loaded machine for a start that the next attempt makes.
    BOOL started = FALSE;
    // At most three attempts, with 100 ms before the second and the third. An error other than
    // ERROR_INTERNAL_ERROR ends the loop at once.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) ::Sleep(100);
        started = ::CreateProcessW(host_exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &process);
        if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    // Read before CloseHandle and the calls after it, which may overwrite the thread's last error.
    const DWORD start_error = started ? 0 : ::GetLastError();
    ::CloseHandle(output);
    // A null value deletes the variable, so a refusal switched on for one case does not reach the
    // host of the next.
    for (const auto& v : environment) ::SetEnvironmentVariableW(v.first, nullptr);
    ::SetEnvironmentVariableW(L"ZQ_FWK_EVENTS", nullptr);
    if (!started) {
        ADD_FAILURE() << "cannot start the host, error " << start_error;
        return run;
    }
    // Two minutes at most. TerminateProcess does not wait for the end, so a second wait follows
    // before the exit code is read. The output is still collected, so the failing test can show
    // how far the host came.
    if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the host did not end in time";
        ::TerminateProcess(process.hProcess, 99);
        ::WaitForSingleObject(process.hProcess, 10000);
    }
    ::GetExitCodeProcess(process.hProcess, &run.exit_code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    run.output = read_file(output_path);
    std::istringstream lines(read_file(events_path));
    // Splits at the newline alone. A carriage return would stay in the event and spoil exact
    // comparisons such as the one with "unloaded".
    for (std::string line; std::getline(lines, line);) run.events.push_back(line);
    return run;
}

const std::string agent = narrow(agent_folder);
// The folder already ends in a backslash and the literal adds another. The text is compared
// exactly with what the framework was handed, so the doubled one has to stay.
const std::string xml = "LoadConfiguration:" + agent + "\\settings\\userprocesses\\plugins\\tandrelagent_plugins.xml";

TEST(HostFlow, StartCrashStopAndDestroyLeaveNothingLoaded) {
    const HostRun run = run_host(L"--stop-event --crash");
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    // The two halves are those of contract::id::StopEventId, first then second.
    EXPECT_TRUE(run.has_line("stop event: id=(0xb1cc0934ec2fb510, 0xd036eab85c994f5d) enabled=1")) << run.output;
    EXPECT_TRUE(run.has_line("OnStarting: 0")) << run.output;
    EXPECT_TRUE(run.has_line("result: ok")) << run.output;
    const std::string e = run.joined_events();
    // The XML path with two backslashes at the join, mode 4, and the
    // plug-in library from the agent's folder, not the host's.
    EXPECT_EQ(e.rfind("create:ServMain;" + xml + ";InitMode:4;StartLoaded;plugin.load:" + agent + "tandrelagent.dll", 0), 0u) << e;
    const std::string tail = "StopLoaded;";
    ASSERT_NE(e.find(tail), std::string::npos) << e;
    // Takes as many characters from the end as the expected text has, so an event after
    // "unloaded;" fails the test.
    EXPECT_EQ(e.substr(e.size() - std::string("ElevatedOperationsClient.references=0;UnInitMode;destroy:ServMain:object;unloaded;").size()),
              "ElevatedOperationsClient.references=0;UnInitMode;destroy:ServMain:object;unloaded;") << e;
}

TEST(HostFlow, StopVariantsAndFrameworkRefusals) {
    struct Case {
        const char* what;
        const wchar_t* arguments;
        const wchar_t* variable;
        DWORD exit_code;
        const char* output_line;
        // A null here demands an empty event log and skips the checks that follow it. An empty
        // events_end matches every log, which suits the refused ServMain, whose whole expected
        // sequence stands in events_begin.
        const char* events_begin;  // null: no framework call at all
        const char* events_end;
    };
    // Refusals are expected to leave the host with exit code 0, as it carries on to an orderly
    // end. After the refused XML the log goes straight to StopLoaded, with no UnInitMode, since
    // InitMode was not reached. The last case shows that the host's own check can fail: it expects
    // 1 from OnStarting and must exit with 1.
    const Case cases[] = {
        {"create and destroy only", L"--no-start", nullptr, 0, "DestroyUserProcessImplementation: returned", nullptr, ""},
        {"both stops", L"--stop both", nullptr, 0, "OnEndSession: returned", "create:ServMain;",
         "UnInitMode;destroy:ServMain:object;unloaded;"},
        {"end of session", L"--stop endsession", nullptr, 0, "OnEndSession: returned", "create:ServMain;",
         "UnInitMode;destroy:ServMain:object;unloaded;"},
        {"ServMain refused", L"--expect-start 5023", L"ZQ_FWK_REFUSE_SERVMAIN", 0, "OnStarting: 5023",
         "create:ServMain=refused;destroy:ServMain:null;unloaded;", ""},
        {"XML refused", L"", L"ZQ_FWK_REFUSE_XML", 0, "OnStopping: returned", "create:ServMain;",
         "LoadConfiguration=refused;StopLoaded;ElevatedOperationsClient.references=0;destroy:ServMain:object;unloaded;"},
        {"a wrong expectation fails the host", L"--expect-start 1", nullptr, 1, "result: FAILED", "create:ServMain;",
         "unloaded;"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<const wchar_t*, const wchar_t*>> environment;
        if (c.variable) environment.emplace_back(c.variable, L"1");
        const HostRun run = run_host(c.arguments, environment);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what << "\n" << run.output;
        EXPECT_TRUE(run.has_line(c.output_line)) << c.what << "\n" << run.output;
        const std::string e = run.joined_events();
        if (!c.events_begin) {
            EXPECT_EQ(e, "") << c.what;
            continue;
        }
        EXPECT_EQ(e.rfind(c.events_begin, 0), 0u) << c.what << ": " << e;
        const std::string end = c.events_end;
        // The size is compared first, because a log shorter than the expected ending would make
        // the subtraction wrap around.
        EXPECT_TRUE(e.size() >= end.size() && e.compare(e.size() - end.size(), end.size(), end) == 0)
            << c.what << ": " << e;
        std::size_t unloads = 0;
        // Adds one for each event that is exactly "unloaded". The framework library has to be let
        // go once, neither kept nor freed twice, after a refusal as well.
        for (const auto& line : run.events) unloads += line == "unloaded";
        EXPECT_EQ(unloads, 1u) << c.what;
    }
}

// Needs the stand-in bus beside the host, the stand-in wizard and the
// agent plug-in in the agent's folder.
bool whole_suite_present(std::string& missing) {
    if (!exists(host_folder + L"msgbus.dll")) missing += " msgbus.dll";
    if (!exists(host_folder + L"hostconfig.dll")) missing += " hostconfig.dll";
    if (!exists(agent_folder + L"zqtpwiz.exe")) missing += " zqtpwiz.exe";
    const component_dll::library library((agent_folder + L"tandrelagent.dll").c_str());
    // Loaded into the test process for this probe and freed on return. A library that does not
    // load adds nothing to missing, so the test then runs instead of being skipped.
    if (library.module) {
        void* plugin = nullptr;
        // A created plug-in is given back at once, under the same name and through the same
        // library, before that library is freed.
        if (library.create && library.create(L"tandrelagent", contract::id::IServPlugin, &plugin) == 0 && plugin)
            library.destroy(L"tandrelagent", plugin);
        else
            missing += " the tandrelagent plug-in";
    }
    return missing.empty();
}

TEST(HostFlow, RequestOnTheBusStartsTheWizardAndIsAnswered) {
    std::string missing;
    if (!whole_suite_present(missing)) GTEST_SKIP() << "not built yet:" << missing;

    // Removed before the run, so the wait below cannot be satisfied by the record of an earlier
    // one.
    const std::wstring wizard_record = own_folder() + L"wizard_record.txt";
    ::DeleteFileW(wizard_record.c_str());
    const HostRun run = run_host(L"--post --type full --source test --id 42 --params cGFyYW1z --timestamp 1700000000 "
                                 L"--expect-reply 0 --watch-bus",
                                 {{L"ZQ_WIZARD_RECORD", wizard_record.c_str()}});
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_NE(run.output.find("bus: registered client=tandrelagent channels=cl.zqauxsrv.actions "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" consistent=1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("post: result=0 delivered=1 replied=1 reply_data=0"), std::string::npos) << run.output;
    // Destruction unregisters the client and lets the bus go.
    const std::size_t bus_events = run.output.rfind("bus: events ");
    ASSERT_NE(bus_events, std::string::npos) << run.output;
    // Cuts out the one line. If it is the last and has no newline, the count becomes very large
    // and substr stops at the end of the text.
    const std::string bus_line = run.output.substr(bus_events, run.output.find('\n', bus_events) - bus_events);
    EXPECT_NE(bus_line.find("subscribe:cl.zqauxsrv.actions"), std::string::npos) << bus_line;
    EXPECT_NE(bus_line.find("unregister:tandrelagent;destroy:msgbus;"), std::string::npos) << bus_line;
    EXPECT_TRUE(run.has_line("result: ok")) << run.output;

    const std::string e = run.joined_events();
    const std::string plugin_start = "plugin.load:" + agent + "tandrelagent.dll;plugin.create:tandrelagent=0;";
    EXPECT_NE(e.find(plugin_start), std::string::npos) << e;
    EXPECT_NE(e.find("GetPlugin:ElevatedOperationsClient=0;plugin.init:tandrelagent=0;plugin.start:tandrelagent=0;"),
              std::string::npos) << e;
    // The blank after 42 keeps a longer id from matching. Type is followed directly by source, so
    // the sevents and cevents that the request leaves empty must not appear as options.
    EXPECT_NE(e.find("Run:" + agent + "zqtpwiz.exe|--type=full --source=test --id=42 "), std::string::npos) << e;
    EXPECT_NE(e.find("Run.started:"), std::string::npos) << e;
    // The fixed order of the unload: the plug-in stopped, uninitialised and
    // destroyed, its client reference given back, "ServMain" destroyed, the library freed.
    EXPECT_NE(e.find("StopLoaded;plugin.stop:tandrelagent;FreePlugin:ElevatedOperationsClient;plugin.uninit:tandrelagent;"
                     "plugin.destroy:tandrelagent;plugin.free:tandrelagent;ElevatedOperationsClient.references=0;"
                     "UnInitMode;destroy:ServMain:object;unloaded;"),
              std::string::npos) << e;

    // The wizard itself ran, from the agent's folder, with the request's values.
    std::string started;
    // The wizard is a process of its own and may outlast the host, so its record is polled, up to
    // 200 times 50 ms, about ten seconds. Waiting for the "end" line avoids judging a half-written
    // record. On a time-out the checks below fail and print what there was.
    for (int i = 0; i < 200 && started.find("\nend") == std::string::npos; ++i, ::Sleep(50))
        started = read_file(wizard_record);
    EXPECT_NE(started.find("crt[0]=" + agent + "zqtpwiz.exe\n"), std::string::npos) << started;
    // The equals sign in front and the newline behind tie the match to one whole argument, not to
    // a part of a longer one.
    EXPECT_NE(started.find("=--type=full\n"), std::string::npos) << started;
    EXPECT_NE(started.find("=--timestamp=1700000000\n"), std::string::npos) << started;

    // A request for another user gets no reply and starts nothing; the bus
    // is left to the agent alone this time, and still nothing stays loaded.
    const HostRun other = run_host(L"--post --user nobody.ELSEWHERE --expect-no-reply --stop endsession");
    EXPECT_EQ(other.exit_code, 0u) << other.output;
    EXPECT_NE(other.output.find("post: result=0 delivered=1 replied=0"), std::string::npos) << other.output;
    EXPECT_EQ(other.joined_events().find("Run:"), std::string::npos);
}

// The demo's flow, without the printing: one life, a request for the
// signed-in user with a value holding a blank, then one for another user.
TEST(HostFlow, DemoFlowAnswersTheOwnUserOnlyAndTheWizardGetsEachOptionWhole) {
    std::string missing;
    if (!whole_suite_present(missing)) GTEST_SKIP() << "not built yet:" << missing;
    const std::wstring wizard_record = own_folder() + L"demo_wizard_record.txt";
    ::DeleteFileW(wizard_record.c_str());
    const HostRun run = run_host(
        L"--post --type 1 --sevents startup --cevents idle --source scheduler --name \"Disk Cleanup\" --id 42 "
        L"--params eyJkZWVwIjp0cnVlfQ== --timestamp 1766400000 --expect-auto "
        L"--post --user someone.else --type 1 --name \"Not mine\" --expect-no-reply",
        {{L"ZQ_WIZARD_RECORD", wizard_record.c_str()}});
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_NE(run.output.find("host: request 1 outcome: reply with status 0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("host: request 2 outcome: no reply"), std::string::npos) << run.output;
    const std::string e = run.joined_events();
    // First and last position agree when there is one launch, but also when there is none. That a
    // launch took place is shown by the wizard's record below.
    EXPECT_EQ(e.find("Run:"), e.rfind("Run:")) << "one launch only: " << e;

    std::string started;
    for (int i = 0; i < 200 && started.find("\nend") == std::string::npos; ++i, ::Sleep(50))
        started = read_file(wizard_record);
    std::vector<std::string> crt;
    std::istringstream lines(started);
    // Keeps the arguments after the program's own path, without their labels: "crt[1]=--type=1"
    // becomes "--type=1".
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("crt[", 0) == 0 && line.rfind("crt[0]", 0) != 0) crt.push_back(line.substr(line.find("]=") + 2));
    // The wizard gets user_name after the id, although the request carries it first. "Disk
    // Cleanup" has to arrive as one element; if it were split at the blank, the count below would
    // be off as well.
    const std::vector<std::string> expected = {"--type=1", "--sevents=startup", "--cevents=idle", "--source=scheduler",
                                               "--name=Disk Cleanup", "--id=42"};
    // Six listed here and three more make nine. This has to be an ASSERT, since the checks below
    // index up to 8.
    ASSERT_EQ(crt.size(), expected.size() + 3) << started;  // and user_name, params.b64, timestamp
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(crt[i], expected[i]);
    // Only the option's name is compared, as its value depends on who is signed in where the test
    // runs.
    EXPECT_EQ(crt[6].rfind("--user_name=", 0), 0u);
    EXPECT_EQ(crt[7], "--params.b64=eyJkZWVwIjp0cnVlfQ==");
    EXPECT_EQ(crt[8], "--timestamp=1766400000");
}

}  // namespace
