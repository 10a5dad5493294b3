// A program that returns at once: the floor of a process start.
int main() { return 0; }
