// A small DLL that nothing else loads: the floor of a library load.
extern "C" __declspec(dllexport) int bench_small_entry() { return 1; }
