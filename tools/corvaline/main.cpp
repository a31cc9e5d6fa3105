// corvaline: the native command-line renderer on the plug-ins' core. The
// commands and their options are declared in app.cpp (`corvaline --help`).
#include "tools/corvaline/cli.h"

int main(int argc, char** argv) { return cli::RunCli(argc, argv); }
