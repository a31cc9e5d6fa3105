// Loads each codec module (codec_module.cpp with its codecs, internal.h
// names them) on the first call that needs it, and forwards each call
// through its table.
//
// Where a module is looked for, first found wins:
//   beside $CORVALINE_FOOTAGE_MODULE, the path of corvaline-footage.so (for
//   packagers and tests);
//   <folder of the program>/../lib/corvaline/ (installed);
//   the build tree the program was built in.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "tools/footage/internal.h"

#ifndef CORVALINE_FOOTAGE_BUILD_FOLDER
#define CORVALINE_FOOTAGE_BUILD_FOLDER ""
#endif

namespace footage::detail {
namespace {

std::string ProgramFolder() {
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return "";
  const std::string program(path.data(), size_t(n));
  const size_t slash = program.find_last_of('/');
  return slash == std::string::npos ? "" : program.substr(0, slash);
}

const char* FileName(CodecModule module) {
  switch (module) {
    case CodecModule::kStills: return "corvaline-footage.so";
    case CodecModule::kVideo: return "corvaline-video.so";
    case CodecModule::kImageIO: break;
  }
  return "corvaline-oiio.so";
}

std::vector<std::string> Candidates(const std::string& file) {
  if (const char* given = std::getenv("CORVALINE_FOOTAGE_MODULE"); given && *given) {
    const std::string path = given;
    const size_t slash = path.find_last_of('/');
    return {file == "corvaline-footage.so" ? path : slash == std::string::npos ? file : path.substr(0, slash + 1) + file};
  }
  std::vector<std::string> paths;
  const std::string folder = ProgramFolder();
  if (!folder.empty()) paths.push_back(folder + "/../lib/corvaline/" + file);
  if (*CORVALINE_FOOTAGE_BUILD_FOLDER) paths.push_back(std::string(CORVALINE_FOOTAGE_BUILD_FOLDER) + "/" + file);
  return paths;
}

// OpenImageIO sizes its thread pool from this when it is loaded (one thread
// per CPU otherwise, whose start fails or hangs under a tight process or
// address-space limit); frames are decoded in parallel already, one thread
// each. Set before main(), while the process has one thread.
[[maybe_unused]] const bool kOneLibraryThread = [] { return ::setenv("OPENIMAGEIO_THREADS", "1", 0) == 0; }();

// The thread loading the module, while it loads it (see Load).
std::atomic<bool> gLoading{false};
pthread_t gLoader;

[[noreturn]] void LoadingFailed();

void LoadingCrashed(int signal) {
  if (gLoading.load() && pthread_equal(pthread_self(), gLoader)) LoadingFailed();
  // Another thread's fault: the default action when the faulting instruction runs again.
  ::signal(signal, SIG_DFL);
}

[[noreturn]] void LoadingFailed() {
  static const char message[] =
      "corvaline: the footage codecs could not be loaded: their libraries ran out of memory starting up\n";
  ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  ::_exit(1);
}

struct Loaded {
  const CodecTable* table = nullptr;
  std::string error;
};

Loaded Load(CodecModule which) {
  // One module loads at a time (the crash handlers below are process-wide).
  static std::mutex loading;
  const std::lock_guard<std::mutex> lock(loading);
  const std::string file = FileName(which);
  Loaded loaded;
  std::string tried;
  for (const std::string& path : Candidates(file)) {
    if (access(path.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    // Never closed: the codecs' objects (open clips, writers) may live until
    // exit. The libraries' start-up code can run out of memory under a tight
    // address-space limit, where an exception cannot be caught, and some of
    // it then uses the allocation that failed: either ends the run with a
    // message naming the loading, not an abort or a segmentation fault. (The
    // handlers run on a stack of their own, set aside before the limit bites.)
    static char handlerStack[64 * 1024];
    stack_t alternate{}, previousStack{};
    alternate.ss_sp = handlerStack;
    alternate.ss_size = sizeof handlerStack;
    const bool ownStack = ::sigaltstack(&alternate, &previousStack) == 0;
    struct sigaction crashed {}, previousSegv{}, previousBus{};
    crashed.sa_handler = LoadingCrashed;
    crashed.sa_flags = SA_ONSTACK;
    sigemptyset(&crashed.sa_mask);
    gLoader = pthread_self();
    gLoading = true;
    ::sigaction(SIGSEGV, &crashed, &previousSegv);
    ::sigaction(SIGBUS, &crashed, &previousBus);
    const std::terminate_handler previous = std::set_terminate(LoadingFailed);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::set_terminate(previous);
    ::sigaction(SIGSEGV, &previousSegv, nullptr);
    ::sigaction(SIGBUS, &previousBus, nullptr);
    gLoading = false;
    if (ownStack) ::sigaltstack(&previousStack, nullptr);
    if (!module) {
      const char* why = dlerror();
      loaded.error = "the footage codecs could not be loaded: " + std::string(why ? why : path);
      return loaded;
    }
    using Entry = const CodecTable* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module, CORVALINE_CODEC_TABLE_SYMBOL));
    const CodecTable* table = entry ? entry() : nullptr;
    if (!table || table->size != sizeof(CodecTable)) {
      loaded.error = "the footage codecs in " + path + " are not of this build of corvaline";
      return loaded;
    }
    loaded.table = table;
    return loaded;
  }
  loaded.error = "the footage codecs (" + file + ") are not installed (looked for " + tried + ")";
  return loaded;
}

}  // namespace

const CodecTable& Codecs(CodecModule module) {
  struct Slot {
    std::once_flag once;
    Loaded loaded;
  };
  static Slot slots[3];
  Slot& slot = slots[int(module)];
  std::call_once(slot.once, [&] { slot.loaded = Load(module); });
  if (!slot.loaded.table) throw Error(slot.loaded.error);
  return *slot.loaded.table;
}

// The colour conversions are the stills module's (a clip's conversion is
// opened and applied there too), the clips the video module's.
std::shared_ptr<const ColourConversion> OpenColourConversion(const std::string& from, const std::string& to,
                                                             const std::string& where) {
  return Codecs(CodecModule::kStills).openColourConversion(from, to, where);
}
void ConvertDeepFrame(const ColourConversion& conversion, cv::DeepImage& image, bool reading, DeepReadCounts& counts,
                      int threads) {
  Codecs(CodecModule::kStills).convertDeepFrame(conversion, image, reading, counts, threads);
}
std::unique_ptr<Source> OpenVideoSource(const Spec& spec, const SourceOptions& options) {
  return Codecs(CodecModule::kVideo).openVideoSource(spec, options);
}
void CheckVideoChoice(const std::string& name, const SinkOptions& options) {
  Codecs(CodecModule::kVideo).checkVideoChoice(name, options);
}
std::unique_ptr<VideoWriter> OpenVideoWriter(const std::string& file, const std::string& name,
                                             const SinkOptions& options, bool streamed) {
  return Codecs(CodecModule::kVideo).openVideoWriter(file, name, options, streamed);
}

}  // namespace footage::detail
