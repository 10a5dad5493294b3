#pragma once
// How the agent loads each library it loads at run time, by the library's
// file name: the flags of the first attempt and, for the libraries that may
// be tried a second time, of the retry. Every load is LoadLibraryExW on a
// full path with no file handle; no attempt may let the library's own
// imports be looked for in the current directory or along PATH, so neither
// plain LoadLibraryW nor LOAD_WITH_ALTERED_SEARCH_PATH is ever right
// (SECURITY.md, "Libraries"). Includes nothing, like contract.h.

namespace contract {
namespace loads {

constexpr unsigned search_dll_load_dir = 0x00000100;  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
constexpr unsigned search_system32 = 0x00000800;      // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr unsigned search_default_dirs = 0x00001000;  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS

struct rule {
    const wchar_t* file;  // lower case
    unsigned first;       // flags of the first attempt
    unsigned retry;       // flags of the second attempt; 0: there is none
};

constexpr rule rules[] = {
    // By its full path in the system folder, and its imports from there.
    {L"secur32.dll", search_system32, 0},
    // The suite's libraries, from the agent's folder (framework.dll,
    // log.dll) or the host's: an absolute path that failed is tried once
    // more with the library's own folder added.
    {L"framework.dll", search_default_dirs, search_dll_load_dir | search_default_dirs},
    {L"log.dll", search_default_dirs, search_dll_load_dir | search_default_dirs},
    {L"msgbus.dll", search_default_dirs, search_dll_load_dir | search_default_dirs},
    {L"hostconfig.dll", search_default_dirs, search_dll_load_dir | search_default_dirs},
};

}  // namespace loads
}  // namespace contract
