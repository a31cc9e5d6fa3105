// corvaline: the native command-line renderer on the plug-ins' core.
//
//   corvaline composite FG BG -o OUT [--controls F.orv] [--set F=V ...] [--backing R,G,B]
//                                   [--matte M] [--preview] [--threads N]
//   corvaline degrain SRC -o OUT [--controls F.vtr] [--set F=V ...] [--backing R,G,B]
//                                [--matte M] [--area A] [--preview] [--threads N]
//   corvaline correct FG REF -o OUT [--controls F.tmr] [--set F=V ...] [--backing R,G,B]
//                                   [--coverage C] [--preview] [--threads N]
//   corvaline record defaults corvaline|veltrane|tessamar OUT
//   corvaline record show FILE [--kind K]
//   corvaline record set FILE FIELD=VALUE ... [--backing R,G,B] [--kind K]
//   corvaline fit black-matte FILE (--sample R,G,B | --sample-rect X,Y,W,H IMAGE)
//                             [--bright D,A,B] [--dark D,A,B] [--kind K]
//   corvaline fit white-matte FILE.orv (--sample R,G,B | --sample-rect X,Y,W,H IMAGE)
//   corvaline fit screen-values FILE.vtr (--sample R,G,B | --sample-rect X,Y,W,H IMAGE)
//   corvaline fit match FILE.orv [--fg-level-ref R,G,B ...] (--press fg|bg:level|gamma|black
//                       (--fg-sample R,G,B | --fg-sample-rect X,Y,W,H IMAGE)
//                       (--bg-sample R,G,B | --bg-sample-rect X,Y,W,H IMAGE))...
//   corvaline fit --help                (the fits' options, with an example of fit match)
//   corvaline sample IMAGE X,Y,W,H      (prints the rectangle's average colour as R,G,B)
//
// Exit status: 0 done, 1 the work failed, 2 the command line is wrong. Errors
// are one line on standard error naming the file or field; no partial output
// file is left behind.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/corvaline/cli.h"

namespace {

const char kUsage[] =
    "usage: corvaline composite FG BG -o OUT [options]\n"
    "       corvaline degrain SRC -o OUT [options]\n"
    "       corvaline correct FG REF -o OUT [options]\n"
    "       corvaline record defaults|show|set ...\n"
    "       corvaline fit black-matte|white-matte|screen-values FILE --sample R,G,B | --sample-rect X,Y,W,H IMAGE\n"
    "       corvaline fit match FILE.orv (--press fg|bg:level|gamma|black --fg-sample ... --bg-sample ...)...\n"
    "       corvaline fit --help\n"
    "       corvaline sample IMAGE X,Y,W,H\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (command == "composite") return cli::CommandComposite(args);
    if (command == "degrain") return cli::CommandDegrain(args);
    if (command == "correct") return cli::CommandCorrect(args);
    if (command == "record") return cli::CommandRecord(args);
    if (command == "fit") return cli::CommandFit(args);
    if (command == "sample") return cli::CommandSample(args);
    std::fprintf(stderr, "corvaline: unknown command '%s'\n%s", command.c_str(), kUsage);
    return 2;
  } catch (const cli::UsageError& e) {
    std::fprintf(stderr, "corvaline: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvaline: %s\n", e.what());
    return 1;
  }
}
