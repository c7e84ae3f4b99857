// The daemon tests' harness, shared with this program.
#include "apps/cellwarden/DaemonHarness.cpp"
