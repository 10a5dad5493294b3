// The Windows test bundle's runner: runs each test of the bundle's list
// (tests.txt, written from CTest's own metadata when the bundle was made)
// with its arguments, working folder and environment, judges its output as
// CTest does (its own closing line present, no failure line, status 0),
// and ends with "N passed, N failed, N skipped" and an exit status.
//
// A Windows program of its own, so that a locked-down machine needs no
// script host, no PowerShell policy and nothing installed: run-tests.cmd
// only calls it.
//
//   run-tests.exe [--jobs N] [--timeout S] [-R REGEX] [--test NAME]... [--fixture NAME]... [--list]

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

struct Test {
    std::string name;
    std::string program;  // relative to the bundle's root
    std::vector<std::string> arguments;
    std::string folder;  // relative to the bundle's root
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> pass;
    std::vector<std::string> fail;
    bool will_fail = false;
    bool run_serial = false;
    double timeout = 0;
    std::vector<std::string> locks;
    std::vector<std::string> labels;
    std::vector<std::string> needs;  // fixtures only the build machine sets up
    std::vector<std::string> after;  // tests of the bundle that set up a fixture of this one
};

struct Bundle {
    std::vector<Test> tests;
    std::vector<std::pair<std::string, std::string>> build_machine;  // name, why
    std::map<std::string, std::string> fixture_setups;               // fixture, its build-machine step
};

// tests.txt: one "key value" line each; "test NAME" opens a test, "end"
// closes it, "build-machine NAME WHY" lists a test that stays on the
// build machine.
bool read_bundle(const std::wstring& path, Bundle& bundle, std::string& error) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        error = "cannot open " + narrow(path);
        return false;
    }
    std::string line;
    Test* test = nullptr;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (key == "test") {
            bundle.tests.push_back(Test{});
            test = &bundle.tests.back();
            test->name = value;
            continue;
        }
        if (key == "build-machine") {
            const std::size_t gap = value.find(' ');
            bundle.build_machine.emplace_back(value.substr(0, gap),
                                              gap == std::string::npos ? std::string() : value.substr(gap + 1));
            continue;
        }
        if (key == "fixture-setup") {
            const std::size_t gap = value.find(' ');
            bundle.fixture_setups[value.substr(0, gap)] = gap == std::string::npos ? "" : value.substr(gap + 1);
            continue;
        }
        if (key == "fixture-cleanup") continue;  // the build machine's own step
        if (!test) {
            error = "tests.txt line " + std::to_string(number) + ": '" + key + "' outside a test";
            return false;
        }
        if (key == "end") {
            test = nullptr;
        } else if (key == "program") {
            test->program = value;
        } else if (key == "argument") {
            test->arguments.push_back(value);
        } else if (key == "folder") {
            test->folder = value;
        } else if (key == "environment") {
            const std::size_t equals = value.find('=');
            test->environment.emplace_back(value.substr(0, equals),
                                           equals == std::string::npos ? "" : value.substr(equals + 1));
        } else if (key == "pass") {
            test->pass.push_back(value);
        } else if (key == "fail") {
            test->fail.push_back(value);
        } else if (key == "will-fail") {
            test->will_fail = true;
        } else if (key == "run-serial") {
            test->run_serial = true;
        } else if (key == "timeout") {
            test->timeout = std::atof(value.c_str());
        } else if (key == "lock") {
            test->locks.push_back(value);
        } else if (key == "label") {
            test->labels.push_back(value);
        } else if (key == "needs") {
            test->needs.push_back(value);
        } else if (key == "after") {
            test->after.push_back(value);
        } else {
            error = "tests.txt line " + std::to_string(number) + ": unknown key '" + key + "'";
            return false;
        }
    }
    return true;
}

std::wstring own_folder() {
    std::wstring path(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The quoting the Microsoft C runtime and CommandLineToArgvW undo.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring windows_path(std::string relative) {
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return widen(relative);
}

// This process's environment with the test's variables set over it, as
// the sorted block CreateProcessW takes.
std::wstring environment_block(const Test& test) {
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> values(
        [](const std::wstring& a, const std::wstring& b) { return ::lstrcmpiW(a.c_str(), b.c_str()) < 0; });
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* p = block; p && *p; p += ::lstrlenW(p) + 1) {
        const std::wstring entry = p;
        const std::size_t equals = entry.find(L'=', 1);  // "=C:" entries begin with "="
        if (equals == std::wstring::npos) continue;
        values[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    if (block) ::FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : test.environment) values[widen(name)] = widen(value);
    std::wstring out;
    for (const auto& [name, value] : values) out += name + L'=' + value + L'\0';
    out += L'\0';
    return out;
}

std::string environment_value(const Test& test, const std::string& name) {
    for (const auto& [key, value] : test.environment)
        if (key == name) return value;
    return {};
}

bool is_wine_variable(const std::string& name) {
    return name == "LANG" || name.rfind("LC_", 0) == 0 || name.rfind("WINE", 0) == 0;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool is_wine(std::string& version) {
    using get_version = const char*(__cdecl*)();
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    FARPROC entry = ntdll ? ::GetProcAddress(ntdll, "wine_get_version") : nullptr;
    if (!entry) return false;
    get_version call = nullptr;
    static_assert(sizeof(call) == sizeof(entry));
    std::memcpy(&call, &entry, sizeof(call));
    version = call();
    return true;
}

DWORD policy_value(const wchar_t* name, DWORD otherwise) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", name,
                       RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return otherwise;
    return value;
}

// Whether ShellExecuteEx with "runas" would raise a consent prompt here,
// and the sentence that says what was found.
bool consent_prompt_expected(bool wine, std::string& found) {
    if (wine) {
        found = "Wine: \"runas\" raises no consent prompt; the elevated launches run";
        return false;
    }
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation{};
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        ::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
        ::GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size);
        ::CloseHandle(token);
    }
    if (elevation.TokenIsElevated) {
        found = "an elevated administrator: \"runas\" raises no consent prompt; the elevated launches run";
        return false;
    }
    if (policy_value(L"EnableLUA", 1) == 0) {
        found = "User Account Control is off: \"runas\" raises no consent prompt; the elevated launches run";
        return false;
    }
    if (type == TokenElevationTypeLimited && policy_value(L"ConsentPromptBehaviorAdmin", 5) == 0) {
        found = "an administrator with prompts off: \"runas\" elevates without a prompt; the elevated launches run";
        return false;
    }
    found =
        "not elevated, and User Account Control prompts: \"runas\" would wait for a consent prompt; "
        "the elevated launches skip (run this from an elevated prompt to run them)";
    return true;
}

struct Outcome {
    enum Kind { passed, failed, skipped } kind = passed;
    std::string why;
    double seconds = 0;
};

// CTest's rule as the registrations use it, every line looked at alone.
// Its patterns are ECMAScript ones as far as the registrations go.
bool any_line_matches(const std::string& output, const std::vector<std::regex>& patterns) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const auto& pattern : patterns)
            if (std::regex_search(line, pattern)) return true;
    }
    return false;
}

std::mutex creation_lock;  // the log handle is inheritable only while one test starts

Outcome run(const Test& test, const std::wstring& root, const std::wstring& results, double default_timeout) {
    Outcome outcome;
    std::vector<std::regex> pass;
    std::vector<std::regex> fail;
    try {
        for (const auto& p : test.pass) pass.emplace_back(p);
        for (const auto& f : test.fail) fail.emplace_back(f);
    } catch (const std::regex_error& e) {
        outcome.kind = Outcome::failed;
        outcome.why = std::string("a pattern of its registration does not compile: ") + e.what();
        return outcome;
    }
    const std::wstring log_path = results + widen(test.name) + L".log";
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, FALSE};
    HANDLE log = ::CreateFileW(log_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING, 0, nullptr);
    if (log == INVALID_HANDLE_VALUE) {
        outcome.kind = Outcome::failed;
        outcome.why = "cannot write " + narrow(log_path) + " (error " + std::to_string(::GetLastError()) + ")";
        if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
        return outcome;
    }
    const std::wstring program = root + windows_path(test.program);
    std::wstring line;
    append_quoted(line, program);
    for (const auto& a : test.arguments) append_quoted(line, widen(a));
    std::wstring environment = environment_block(test);
    const std::wstring folder = root + windows_path(test.folder);

    // Each test in a job of its own, so that a time-out ends what it started too.
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process{};
    const auto started = std::chrono::steady_clock::now();
    BOOL created = FALSE;
    DWORD create_error = 0;
    {
        const std::lock_guard<std::mutex> hold(creation_lock);
        ::SetHandleInformation(log, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        if (nul != INVALID_HANDLE_VALUE) ::SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        created = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(), folder.c_str(),
                                   &startup, &process);
        create_error = ::GetLastError();
        ::SetHandleInformation(log, HANDLE_FLAG_INHERIT, 0);
        if (nul != INVALID_HANDLE_VALUE) ::SetHandleInformation(nul, HANDLE_FLAG_INHERIT, 0);
    }
    ::CloseHandle(log);
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    if (!created) {
        if (job) ::CloseHandle(job);
        outcome.kind = Outcome::failed;
        outcome.why = "could not start " + narrow(program) + " (error " + std::to_string(create_error) + ")";
        return outcome;
    }
    if (job) ::AssignProcessToJobObject(job, process.hProcess);
    ::ResumeThread(process.hThread);
    ::CloseHandle(process.hThread);
    const double limit = test.timeout > 0 ? test.timeout : default_timeout;
    const DWORD waited = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit * 1000));
    DWORD status = 0;
    if (waited != WAIT_OBJECT_0) {
        if (job) ::TerminateJobObject(job, 1);
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, 10000);
    }
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    if (job) ::CloseHandle(job);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::ifstream in(log_path.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string output = text.str();
    bool ok = true;
    std::string why;
    if (waited != WAIT_OBJECT_0) {
        ok = false;
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%g", limit);
        why = std::string("timed out after ") + seconds + " s";
    } else if (any_line_matches(output, fail)) {
        ok = false;
        why = "a failure line in its output";
    } else if (status != 0) {
        ok = false;
        why = "exited with status " + std::to_string(status);
    } else if (!pass.empty() && !any_line_matches(output, pass)) {
        ok = false;
        why = "its closing line is missing";
    }
    if (test.will_fail && waited == WAIT_OBJECT_0) {
        ok = !ok;
        why = ok ? std::string() : "expected to fail, and it passed";
    }
    outcome.kind = ok ? Outcome::passed : Outcome::failed;
    outcome.why = why;
    return outcome;
}

std::string tail_of(const std::wstring& path, std::size_t lines) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::vector<std::string> kept;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        kept.push_back(line);
        if (kept.size() > lines) kept.erase(kept.begin());
    }
    std::string out;
    for (const auto& l : kept) out += "    | " + l + "\n";
    return out;
}

int usage() {
    std::puts(
        "usage: run-tests [--jobs N] [--timeout SECONDS] [-R REGEX] [--test NAME]... [--fixture NAME]... [--list]");
    std::puts("  -R REGEX        only the tests whose names match");
    std::puts("  --test NAME     only this test (again for more; cmd.exe leaves a name alone, not a pattern)");
    std::puts("  --fixture NAME  the fixture NAME was set up outside the bundle (see the list below)");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    double timeout = 300;
    std::string filter;
    std::set<std::string> ready;
    std::set<std::string> named;
    bool list_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == L"--jobs" && has_value)
            jobs = std::max(1, _wtoi(argv[++i]));
        else if (a == L"--timeout" && has_value)
            timeout = _wtof(argv[++i]);
        else if (a == L"-R" && has_value)
            filter = narrow(argv[++i]);
        else if (a == L"--fixture" && has_value)
            ready.insert(narrow(argv[++i]));
        else if (a == L"--test" && has_value)
            named.insert(narrow(argv[++i]));
        else if (a == L"--list")
            list_only = true;
        else
            return usage();
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    const std::wstring root = own_folder();
    Bundle bundle;
    std::string error;
    if (!read_bundle(root + L"tests.txt", bundle, error)) {
        std::printf("run-tests: %s\n", error.c_str());
        return 2;
    }
    std::vector<const Test*> chosen;
    try {
        const std::regex pick(filter.empty() ? "." : filter);
        for (const auto& t : bundle.tests)
            if (std::regex_search(t.name, pick) && (named.empty() || named.count(t.name))) chosen.push_back(&t);
    } catch (const std::regex_error&) {
        std::printf("run-tests: -R %s is not a regular expression\n", filter.c_str());
        return 2;
    }

    std::string wine_version;
    const bool wine = is_wine(wine_version);
    std::string consent;
    const bool prompt = consent_prompt_expected(wine, consent);
    const UINT acp = ::GetACP();
    std::printf("run-tests: %zu tests of %zu in the bundle, %u at a time\n", chosen.size(), bundle.tests.size(), jobs);
    if (wine)
        std::printf("run-tests: under Wine %s, not Windows: what only Windows can show is not shown here\n",
                    wine_version.c_str());
    else
        std::printf("run-tests: on Windows %lu.%lu\n", static_cast<unsigned long>(LOBYTE(LOWORD(::GetVersion()))),
                    static_cast<unsigned long>(HIBYTE(LOWORD(::GetVersion()))));
    std::printf("run-tests: consent: %s\n", consent.c_str());
    std::printf("run-tests: ANSI code page %u%s\n", acp,
                wine ? " (Wine takes it per process from LC_ALL)" : " (the system's, for every process)");
    for (const auto& [name, why] : bundle.build_machine)
        std::printf("run-tests: run on the build machine: %s (%s)\n", name.c_str(), why.c_str());
    if (list_only) {
        for (const Test* t : chosen) std::printf("%s\n", t->name.c_str());
        return 0;
    }

    const std::wstring results = root + L"results\\";
    ::CreateDirectoryW(results.c_str(), nullptr);

    // What would make a test mean something else here is a skip with its reason.
    std::vector<Outcome> outcomes(chosen.size());
    std::vector<int> state(chosen.size(), 0);  // 0 waiting, 1 running, 2 done
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const Test& t = *chosen[i];
        std::string why;
        for (const auto& fixture : t.needs)
            if (!ready.count(fixture) && why.empty()) {
                const auto setup = bundle.fixture_setups.find(fixture);
                why = "needs the fixture " + fixture + ", which " +
                      (setup != bundle.fixture_setups.end() ? setup->second : std::string("the build machine")) +
                      " sets up on the build machine only (--fixture " + fixture + " once it is in place)";
            }
        // Wine reads its own variables (the locale's, WINEDLLOVERRIDES) when a
        // process starts, from the environment it started in, not from the
        // one a Windows parent hands down: such a test runs only where the
        // runner itself started with the same value.
        if (wine)
            for (const auto& [name, value] : t.environment) {
                if (!why.empty() || !is_wine_variable(name)) continue;
                const char* own = std::getenv(name.c_str());
                if (!own || value != own)
                    why = "under Wine, " + name + " takes effect only from where the runner starts: run it with " +
                          name + "=" + value;
            }
        const std::string expected_acp = environment_value(t, "ZQ_EXPECTED_ACP");
        // Every test runs in the code page the runner runs in: the system's
        // on Windows, the one Wine took from LC_ALL when the runner started.
        if (why.empty() && !expected_acp.empty() && std::to_string(acp) != expected_acp) {
            if (wine)
                why = "needs the ANSI code page " + expected_acp + ", and this run's is " + std::to_string(acp) +
                      " (Wine takes it from LC_ALL when the runner starts: run it with " +
                      environment_value(t, "LC_ALL") + ")";
            else
                why = "needs the system ANSI code page " + expected_acp + ", and this machine's is " +
                      std::to_string(acp) + " (Windows has no code page per process)";
        }
        if (why.empty() && prompt && has(t.labels, "runas"))
            why = "starts the wizard with \"runas\", which would wait for a consent prompt here";
        if (!why.empty()) {
            outcomes[i].kind = Outcome::skipped;
            outcomes[i].why = why;
            state[i] = 2;
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::set<std::string> held_locks;
    std::set<std::string> finished;
    unsigned running = 0;
    bool serial_running = false;
    std::size_t done = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i)
        if (state[i] == 2) {
            ++done;
            finished.insert(chosen[i]->name);
            std::printf("[%2zu/%zu] SKIP %s: %s\n", done, chosen.size(), chosen[i]->name.c_str(),
                        outcomes[i].why.c_str());
        }
    std::set<std::string> chosen_names;
    for (const Test* t : chosen) chosen_names.insert(t->name);

    auto startable = [&](std::size_t i) {
        const Test& t = *chosen[i];
        if (state[i] != 0 || serial_running) return false;
        if (t.run_serial && running > 0) return false;
        for (const auto& a : t.after)
            if (chosen_names.count(a) && !finished.count(a)) return false;
        for (const auto& l : t.locks)
            if (held_locks.count(l)) return false;
        return true;
    };
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobs; ++w) {
        workers.emplace_back([&] {
            std::unique_lock<std::mutex> hold(lock);
            for (;;) {
                std::size_t pick = chosen.size();
                bool waiting = false;
                for (std::size_t i = 0; i < chosen.size(); ++i) {
                    if (state[i] == 0) waiting = true;
                    if (startable(i)) {
                        pick = i;
                        break;
                    }
                }
                if (!waiting) return;
                if (pick == chosen.size()) {
                    changed.wait(hold);
                    continue;
                }
                const Test& t = *chosen[pick];
                state[pick] = 1;
                ++running;
                if (t.run_serial) serial_running = true;
                for (const auto& l : t.locks) held_locks.insert(l);
                hold.unlock();
                Outcome o = run(t, root, results, timeout);
                hold.lock();
                outcomes[pick] = o;
                state[pick] = 2;
                --running;
                if (t.run_serial) serial_running = false;
                for (const auto& l : t.locks) held_locks.erase(l);
                finished.insert(t.name);
                ++done;
                if (o.kind == Outcome::passed) {
                    std::printf("[%2zu/%zu] PASS %s (%.1f s)\n", done, chosen.size(), t.name.c_str(), o.seconds);
                } else {
                    std::printf("[%2zu/%zu] FAIL %s (%.1f s): %s; its output, results\\%s.log, ends:\n%s", done,
                                chosen.size(), t.name.c_str(), o.seconds, o.why.c_str(), t.name.c_str(),
                                tail_of(results + widen(t.name) + L".log", 25).c_str());
                }
                changed.notify_all();
            }
        });
    }
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (outcomes[i].kind == Outcome::passed) ++passed;
        if (outcomes[i].kind == Outcome::failed) ++failed;
        if (outcomes[i].kind == Outcome::skipped) ++skipped;
    }
    if (failed) {
        std::printf("run-tests: failed:");
        for (std::size_t i = 0; i < chosen.size(); ++i)
            if (outcomes[i].kind == Outcome::failed) std::printf(" %s", chosen[i]->name.c_str());
        std::printf("\n");
    }
    std::printf("run-tests: %zu tests in %.1f s; %zu more run on the build machine only\n", chosen.size(), seconds,
                bundle.build_machine.size());
    std::printf("%zu passed, %zu failed, %zu skipped\n", passed, failed, skipped);
    return failed == 0 && passed > 0 ? 0 : 1;
}
