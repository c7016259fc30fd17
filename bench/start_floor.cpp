// The floor of dravel-map's start-up, for bench/startup-benchmarks.sh: a program linked with
// every library dravel-map links, which the system loads at its start, and doing nothing.
int main() {
    return 0;
}
