#pragma once
// Fault injection into one loaded module through its import table: every
// allocation (msvcrt's malloc, calloc, realloc, _strdup) and each system
// function of the table below is counted, and the Nth call of the armed
// site fails the way that function fails, with a plausible error code.
// GetProcAddress hands out a counting wrapper for the run-time entries
// (secur32's GetUserNameExW).

#include <windows.h>

#include <string>
#include <vector>

namespace faults {

// The sites, in the order the table lists them; "allocation" first.
const std::vector<std::string>& site_names();

// Rewrites the module's import table; the sites it does not import stay
// at 0 calls.
void install(HMODULE module);

// From now on the Nth call of site fails (N counts from 1); all sites count.
void arm(const std::string& site, long n);
// Counting continues, nothing fails.
void disarm();
void reset_counts();

long calls(const std::string& site);
bool injected();

// The module references the module took (LoadLibrary*, GetModuleHandleExW
// without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) and did not give
// back with FreeLibrary since reset_counts, by file name; empty when none.
std::string references_left();

}  // namespace faults
