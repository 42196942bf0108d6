/*
 * Process entry; the result of run_launcher becomes the exit code.
 */
#include "src/main/startup.hh"

int main() { return tilvex::run_launcher(); }
