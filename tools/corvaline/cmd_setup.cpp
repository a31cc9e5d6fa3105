// corvaline setup: the setup dialog of the control file's effect as a local
// web page (hosts/web), on the footage of the command line.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "hosts/web/server.h"
#include "hosts/web/session.h"
#include "tools/corvaline/cli.h"
#include "tools/corvaline/frames.h"

namespace cli {

int CommandSetup(const SetupOptions& o) {
  const RecordKind& kind = KindOfFile(o.controls, "");
  const bool needsSecond = std::string(kind.name) != "veltrane";
  if (needsSecond && o.background.empty())
    throw UsageError(std::string("setup: a .") + kind.extension + " file needs FG and " +
                     (std::string(kind.name) == "corvaline" ? "BG (the background)" : "BG (the clean plate)"));
  if (!needsSecond && !o.background.empty()) throw UsageError("setup: a .vtr file takes FG only");
  std::vector<int64_t> chosen;
  if (!o.framesText.empty()) chosen = ParseFrames(o.framesText);

  web::SetupSource source;
  source.kind = kind.name;
  struct stat st;
  const bool exists = ::stat(o.controls.c_str(), &st) == 0;
  source.record = exists ? ReadRecordFile(kind, o.controls) : FactoryRecord(kind);
  source.backingKnown = exists;
  source.savedOnDisk = exists;
  const size_t slash = o.controls.find_last_of('/');
  source.controlsName = slash == std::string::npos ? o.controls : o.controls.substr(slash + 1);

  // The depth by the render commands' rules: 16 bits when asked, or (auto)
  // when an input is deeper than 8 bits or --colorspace-in names a space to
  // convert (conversions run at 16 bits, never through 8).
  const Depth depth = CheckDepth(o.depthText, o.colorspaceIn, "");
  footage::SourceOptions options;
  options.colorspace = o.colorspaceIn;
  auto sources = std::make_shared<std::vector<std::unique_ptr<footage::Source>>>();
  sources->push_back(footage::OpenSource(o.foreground, options));
  if (needsSecond) sources->push_back(footage::OpenSource(o.background, options));
  const footage::Source& fg = *sources->front();
  for (const auto& s : *sources)
    if (s->width() != fg.width() || s->height() != fg.height())
      throw RuntimeError(s->spec().argument + " is " + std::to_string(s->width()) + "x" + std::to_string(s->height()) +
                         ", " + fg.spec().argument + " is " + std::to_string(fg.width()) + "x" +
                         std::to_string(fg.height()));
  std::vector<int64_t> frames = fg.frames();
  if (frames.empty()) frames.push_back(0);  // a still
  if (!chosen.empty()) {
    if (!fg.frames().empty())
      for (int64_t f : chosen)
        if (!std::binary_search(frames.begin(), frames.end(), f))
          throw RuntimeError(fg.spec().argument + " has no frame " + std::to_string(f));
    frames = chosen;
  }
  // The page gets the frame numbers once: a bound on what it is sent.
  constexpr size_t kMaxSetupFrames = 1000000;
  if (frames.size() > kMaxSetupFrames)
    throw UsageError("setup: at most " + std::to_string(kMaxSetupFrames) + " frames (use --frames to choose some of the " +
                     std::to_string(frames.size()) + ")");
  source.frames = frames;
  source.width = fg.width();
  source.height = fg.height();
  source.deep = AtSixteenBits(
      depth, std::any_of(sources->begin(), sources->end(), [](const auto& s) { return s->deep(); }),
      !o.colorspaceIn.empty() && o.colorspaceIn != "raw");
  auto readFrame = [sources](int64_t number, auto& inputs) {
    for (size_t i = 0; i < sources->size(); ++i) {
      footage::Source& s = *(*sources)[i];
      // A still is held for every frame; a shorter second input holds its last frame.
      int64_t n = number;
      if (!s.frames().empty() && !std::binary_search(s.frames().begin(), s.frames().end(), n))
        n = n < s.frames().front() ? s.frames().front() : s.frames().back();
      if (!s.Read(n, inputs[i])) throw RuntimeError(s.spec().argument + ": no frame " + std::to_string(n));
    }
  };
  if (source.deep) source.readDeepFrame = readFrame;
  else source.readFrame = readFrame;
  const std::string path = o.controls;
  source.save = [path](const std::vector<uint8_t>& record) { WriteRecordFile(path, record); };
  // The user preferences: Preference.orv (.vtr, .tmr) in $XDG_CONFIG_HOME/corvaline
  // (~/.config/corvaline), as the plug-in keeps Preference.orv beside its host.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string folder;
  if (config && config[0] == '/') folder = std::string(config) + "/corvaline";
  else if (home && home[0] == '/') folder = std::string(home) + "/.config/corvaline";
  if (!folder.empty()) {
    const std::string preferences = folder + "/Preference." + kind.extension;
    source.preferencesName = preferences;
    source.loadPreferences = [preferences, &kind](std::vector<uint8_t>& record) {
      try {
        record = ReadRecordFile(kind, preferences);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
    source.savePreferences = [folder, preferences](const std::vector<uint8_t>& record) {
      // The folder and its parent (~/.config) as a user's own, then the file.
      const size_t parent = folder.find_last_of('/');
      if (parent != std::string::npos && parent > 0) ::mkdir(folder.substr(0, parent).c_str(), 0700);
      ::mkdir(folder.c_str(), 0700);
      WriteRecordFile(preferences, record);
    };
  }

  web::Session session(std::move(source));
  web::ServerOptions server;
  if (!o.listen.empty()) server.listen = o.listen;
  server.open = o.open;
  server.interrupted = InterruptRequested;
  server.printUrl = [](const std::string& url) {
    std::printf("corvaline setup: %s\n", url.c_str());
    std::fflush(stdout);
  };
  server.warn = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  int status;
  try {
    status = web::RunServer(session, server);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  struct stat now;
  if (::stat(o.controls.c_str(), &now) != 0)
    std::fprintf(stderr, "corvaline setup: %s was not written (no Save)\n", o.controls.c_str());
  else if (session.Unsaved())
    std::fprintf(stderr, "corvaline setup: %s: the changes since the last Save were not written\n", o.controls.c_str());
  return status;
}

}  // namespace cli
