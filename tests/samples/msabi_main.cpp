// What a Microsoft C runtime does for the sample and the peers' small
// runtime does not: call wmain.
int wmain(int argc, wchar_t** argv);
int zq_main(int argc, wchar_t** argv) { return wmain(argc, argv); }
