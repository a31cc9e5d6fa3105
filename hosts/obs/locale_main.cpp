// Writes the OBS module's locale file: every caption of the three filters
// as KEY="Text" lines, the form OBS reads from data/locale/en-US.ini.
#include <cstdio>
#include <string>

#include "hosts/obs/captions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.ini\n", argv[0]);
    return 2;
  }
  FILE* f = std::fopen(argv[1], "w");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  for (const auto& [key, text] : obs_host::AllCaptions()) {
    std::string escaped;
    for (char c : text) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    std::fprintf(f, "%s=\"%s\"\n", key.c_str(), escaped.c_str());
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
