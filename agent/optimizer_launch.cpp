// Starting the optimizer wizard elevated: through the elevated operations
// client first, through the shell's "runas" when that client cannot.

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "agent/command_line.h"
#include "agent/interface_ids.h"
#include "agent/optimizer_request.h"
#include "agent/plugin.h"
#include "logging/log_record.h"
#include "logging/this_module.h"
#include "logging/trace_scope.h"
#include "userhost/framework_interfaces.h"
#include "win32/module_files.h"

static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the shell request record of 64-bit Windows");

namespace agent {

// Here rather than beside the command line: the command line's units are
// pure functions, fuzzed natively without Windows.
std::wstring get_module_folder() {
    DWORD error = 0;
    std::wstring folder = win32::module_folder(logging::this_module(), error);
    return folder.empty() ? L"**?|badpath" : folder;
}

}  // namespace agent

namespace {

constexpr const wchar_t* function_name = L"TandrelAgentPlugin::StartTandrelOptimizer";

}  // namespace

std::int32_t TandrelAgentPlugin::StartTandrelOptimizer(const wchar_t* type, const wchar_t* sevents,
                                                       const wchar_t* cevents, const wchar_t* source,
                                                       const wchar_t* name, const wchar_t* id,
                                                       const wchar_t* params_b64, std::int64_t timestamp,
                                                       const wchar_t* user_name) {
    const auto text = [](const wchar_t* value) { return value ? std::wstring(value) : std::wstring(); };
    agent::optimizer_request request;
    request.type = text(type);
    request.sevents = text(sevents);
    request.cevents = text(cevents);
    request.source = text(source);
    request.name = text(name);
    request.id = text(id);
    request.params_b64 = text(params_b64);
    request.timestamp = timestamp;
    request.user_name = text(user_name);
    return StartTandrelOptimizer(request);
}

std::int32_t TandrelAgentPlugin::StartTandrelOptimizer(const agent::optimizer_request& request) {
    logging::trace_scope scope{function_name};
    // The wizard runs elevated and may read the ANSI command line, in the
    // system's code page or in the one this host's manifest chose: a value
    // that would split there differently from the wide line is refused.
    const std::vector<unsigned> code_pages = agent::wizard_code_pages();
    if (const wchar_t* option = agent::option_forged_in_ansi(request, code_pages)) {
        ZQ_LOG(logging::level_error, function_name,
               L"Value of --%s refused: the ANSI code page turns one of its characters into a quote, a backslash, "
               L"a blank or a tab",
               option);
        return ERROR_INVALID_PARAMETER;
    }

    const std::wstring wizard_folder = agent::get_module_folder();
    const std::wstring wizard_path = wizard_folder + L"zqtpwiz.exe";
    // The program's path is the first part of the same line: a quote of its
    // own there would end it early and make the rest of the folder options.
    if (agent::path_forged_in_ansi(wizard_path, code_pages)) {
        ZQ_LOG(logging::level_error, function_name,
               L"Wizard path refused: the ANSI code page turns one of its characters into a quote: %s",
               agent::text_for_log(wizard_path).c_str());
        return ERROR_BAD_PATHNAME;
    }
    const std::wstring command_line = agent::make_command_line(request);
    // Started with a longer line, the wizard would get it cut short on one
    // path and not at all on the other; neither is a launch of this request.
    const std::size_t units = agent::process_command_line_units(wizard_path, command_line);
    if (units > agent::max_process_command_line_units) {
        ZQ_LOG(logging::level_error, function_name, L"Command line too long: %d units, at most %d",
               static_cast<int>(units), static_cast<int>(agent::max_process_command_line_units));
        return ERROR_FILENAME_EXCED_RANGE;
    }
    // A line within that limit can still take more bytes than an ANSI line
    // may hold where characters take three bytes (UTF-8); a reader of the
    // cut ANSI line would lose the options the sender chose to push out.
    unsigned longest_in = 0;
    const std::size_t bytes = agent::process_command_line_ansi_bytes(wizard_path, command_line, code_pages, longest_in);
    if (bytes > agent::max_process_command_line_ansi_bytes) {
        ZQ_LOG(logging::level_error, function_name, L"Command line too long in code page %d: %d bytes, at most %d",
               static_cast<int>(longest_in), static_cast<int>(bytes),
               static_cast<int>(agent::max_process_command_line_ansi_bytes));
        return ERROR_BUFFER_OVERFLOW;
    }

    {
        // UnInit gives the client back only once this hold has ended.
        win32::srw_lock::shared_guard hold{client_lock};
        auto* run_client = elevated_operations_client
                               ? static_cast<ISafeElevatedRunClient*>(
                                     elevated_operations_client->GetInterface(ids::ISafeElevatedRunClient))
                               : nullptr;
        if (run_client) {
            const std::int32_t ran = run_client->Run(wizard_path.c_str(), command_line.c_str(), 0);
            if (ran == ERROR_SUCCESS) return ERROR_SUCCESS;
            ZQ_LOG(logging::level_error, function_name, L"ISafeElevatedRunClient::Run failed with error code %d",
                   static_cast<int>(ran));
        } else {
            ZQ_LOG(logging::level_error, function_name, L"Invalid ISafeElevatedRunClient instance");
            ZQ_LOG(logging::level_error, function_name, L"ISafeElevatedRunClient::Run failed with error code %d",
                   static_cast<int>(ERROR_GEN_FAILURE));
        }
    }

    // Wine's shell expands %NAME% in the program's path and folder, although
    // no SEE_MASK_DOENVSUBST is asked for: another folder's wizard would run.
    if (wizard_path.find(L'%') != std::wstring::npos) {
        ZQ_LOG(logging::level_error, function_name, L"Wizard path refused for the shell: it holds a %%: %s",
               agent::text_for_log(wizard_path).c_str());
        return ERROR_BAD_PATHNAME;
    }

    SHELLEXECUTEINFOW shell_request{};
    shell_request.cbSize = sizeof(shell_request);
    shell_request.lpVerb = L"runas";
    shell_request.lpFile = wizard_path.c_str();
    shell_request.lpParameters = command_line.c_str();
    // Its own folder, not the host's current one, where the elevated
    // wizard's bare-name library loads could reach a folder the user writes.
    shell_request.lpDirectory = wizard_folder.c_str();
    shell_request.nShow = SW_SHOWNORMAL;
    std::int32_t status = ERROR_SUCCESS;
    {
        // The shell's documentation asks for COM on the calling thread, the bus's.
        agent::shell_apartment apartment;
        if (!::ShellExecuteExW(&shell_request)) status = static_cast<std::int32_t>(::GetLastError());
    }
    ZQ_LOG(logging::level_info, function_name, L"ShellExecuteExW returned with status code %d", status);
    return status;
}
