// corvaline: the native command-line renderer on the plug-ins' core. The
// commands and their options are declared in app.cpp (`corvaline --help`).
#include <signal.h>
#include <unistd.h>

#include "tools/corvaline/cli.h"
#include "tools/footage/footage.h"

namespace {

// SIGINT and SIGTERM: remove the temporaries of the outputs being written and
// leave with status 130. Only async-signal-safe calls here.
void Interrupted(int) {
  footage::RemoveTemporariesFromSignal();
  static const char message[] = "\ncorvaline: interrupted\n";
  ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  _exit(cli::kExitInterrupted);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action = {};
  action.sa_handler = Interrupted;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return cli::RunCli(argc, argv);
}
