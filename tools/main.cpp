// SPDX-License-Identifier: MIT
#include <cstdio>

#include "bundle_compiler.h"

// Passes the command line on and returns its exit status.
int main(int argc, char** argv) { return run_bundle_compiler(argc, argv, stderr); }
