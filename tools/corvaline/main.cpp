// corvaline: the native command-line renderer on the plug-ins' core. The
// commands and their options are declared in app.cpp (`corvaline --help`).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "tools/corvaline/cli.h"
#include "tools/footage/footage.h"

namespace {

// SIGINT and SIGTERM are taken by one thread of their own (blocked in every
// other): it asks the render to stop at the next frame, which removes the
// outputs' temporaries on its way out with status 130. A run that does not get
// there in time (blocked on a pipe) is ended here after the temporaries are
// removed.
void WatchSignals(sigset_t signals) {
  int signal = 0;
  if (sigwait(&signals, &signal) != 0) return;
  cli::RequestInterrupt();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  footage::RemoveTemporariesFromSignal();
  static const char message[] = "corvaline: interrupted\n";
  ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  _exit(cli::kExitInterrupted);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (`| head -c 100`) is a write error ("Broken
  // pipe", status 1, temporaries removed), not a silent kill by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any other thread exists
  try {
    std::thread(WatchSignals, signals).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "corvaline: cannot start the thread that watches for interrupts: %s\n",
                 std::strerror(e.code().value()));
    return cli::kExitFailed;
  }
  const int status = cli::RunCli(argc, argv);
#ifndef CORVALINE_SANITIZED
  // A failed run ends here, without the libraries' exit-time teardown: after
  // a thread or an allocation was refused (a tight ulimit -v), the thread
  // pools of OpenEXR and OpenImageIO can abort in their destructors ("The
  // futex facility returned an unexpected error code"), turning the run's
  // one-line error into a crash. Everything of ours (outputs, temporaries,
  // locks) is settled when RunCli returns. (The checked builds return, so
  // that their leak checker runs.)
  if (status != 0) {
    std::fflush(nullptr);
    _exit(status);
  }
#endif
  return status;
}
