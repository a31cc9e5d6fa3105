// Outputs as one transaction: destinations checked up front, regular files
// written to temporaries in their real folder and renamed at the end, devices
// and FIFOs written straight through, temporaries removed on failure and on a
// signal, stale temporaries of killed runs removed by the next run.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/footage/internal.h"

namespace footage {
namespace {

// ---------------------------------------------------------------------------
// Temporaries known to the signal handler: a list that only grows, each entry
// a path and a flag; the handler unlinks the live ones.

struct TemporaryNode {
  char* path;
  std::atomic<bool> live{true};
  TemporaryNode* next = nullptr;
};
std::atomic<TemporaryNode*> gTemporaries{nullptr};

TemporaryNode* Register(const std::string& path) {
  auto* node = new TemporaryNode;
  node->path = strdup(path.c_str());
  node->next = gTemporaries.load();
  while (!gTemporaries.compare_exchange_weak(node->next, node)) {
  }
  return node;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) std::strcpy(name, "host");
  for (char* c = name; *c; ++c)
    if (*c == '/' || *c == '.') *c = '_';
  return name;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows a chain of symbolic links to the name the data lives under (which
// may not exist yet).
std::string FollowLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(p.c_str(), target.data(), PATH_MAX);
    if (n < 0) throw Error(path + ": cannot read the link: " + std::strerror(errno));
    const std::string t(target.data(), size_t(n));
    p = t[0] == '/' ? t : Folder(p) + "/" + t;
  }
  throw Error(path + ": too many levels of symbolic links");
}

std::string RealFolder(const std::string& path, const std::string& original) {
  const std::string folder = Folder(path);
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved))
    throw Error(original + ": cannot write in the folder " + folder + ": " + std::strerror(errno));
  struct stat st;
  if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error(original + ": cannot write in " + folder + ": not a folder");
  if (::access(resolved, W_OK | X_OK) != 0)
    throw Error(original + ": cannot write in the folder " + folder + ": " + std::strerror(errno));
  return resolved;
}

// Where an output goes.
struct Destination {
  std::string final;    // the real folder and name (regular), or the path as given (device, FIFO)
  bool straight = false;
  bool characterDevice = false;
  bool exists = false;
  mode_t mode = 0;
  std::string key;      // identity for the same-path checks
};

Destination Resolve(const std::string& path) {
  if (path.empty()) throw Error("an output path is empty");
  Destination d;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw Error(path + ": is a folder");
    if (!S_ISREG(st.st_mode)) {
      d.final = path;
      d.straight = true;
      d.characterDevice = S_ISCHR(st.st_mode);
      d.key = "dev:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
      return d;
    }
    d.exists = true;
    d.mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw Error(path + ": " + std::strerror(errno));
  }
  const std::string target = FollowLinks(path);
  d.final = RealFolder(target, path) + "/" + BaseName(target);
  d.key = d.final;
  return d;
}

// The identity of an input, for refusing an output over it.
std::string InputKey(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return "dev:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return resolved;
  try {
    const std::string target = FollowLinks(path);
    if (::realpath(Folder(target).c_str(), resolved)) return std::string(resolved) + "/" + BaseName(target);
  } catch (const Error&) {
  }
  return path;
}

// A sequence's identity: its real folder and its pattern normalised.
std::string SequenceKey(const Spec& spec) {
  const size_t slash = spec.prefix.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : spec.prefix.substr(0, slash);
  const std::string head = slash == std::string::npos ? spec.prefix : spec.prefix.substr(slash + 1);
  char resolved[PATH_MAX];
  const std::string real = ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
  return "seq:" + real + "/" + head + "<" + std::to_string(spec.digits) + ">" + spec.suffix;
}

bool ProcessAlive(long pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

// Removes the temporaries a killed run of this host left in `folder`.
void RemoveStale(const std::string& folder, const std::string& tagWithHost) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] != '.') continue;
    const char* tag = std::strstr(name, tagWithHost.c_str());
    if (!tag) continue;
    char* end = nullptr;
    const long pid = std::strtol(tag + tagWithHost.size(), &end, 10);
    if (!end || *end != '-' || pid == long(::getpid()) || ProcessAlive(pid)) continue;
    ::unlinkat(::dirfd(dir), name, 0);
  }
  ::closedir(dir);
}

}  // namespace

// ---------------------------------------------------------------------------

// One file this set writes.
struct Target {
  std::string name;  // as the user gave it (for messages)
  Destination destination;
  std::string temporary;  // "" until created
  TemporaryNode* node = nullptr;
};

struct OutputSet::Impl {
  std::mutex mutex;
  std::set<std::string> inputs;
  std::set<std::string> outputs;
  std::set<std::string> cleanedFolders;
  std::vector<std::unique_ptr<Target>> targets;
  std::vector<std::unique_ptr<Sink>> sinks;
  std::vector<std::pair<Target*, std::vector<uint8_t>>> files;
  // Sequence frames written and not yet committed, each frame's files in
  // the order they were written.
  std::map<int64_t, std::vector<Target*>> frames;
  bool committed = false;
  std::string host = HostName();
  std::mt19937_64 random{std::random_device{}()};

  std::string Tag() const { return std::string(kTemporaryTag) + host + "-"; }

  void CleanFolder(const std::string& folder) {
    if (cleanedFolders.insert(folder).second) RemoveStale(folder, Tag());
  }

  // Reserves a destination: refuses inputs and a second output on one path.
  Target* Reserve(const std::string& name) {
    auto target = std::make_unique<Target>();
    target->name = name;
    target->destination = Resolve(name);
    const Destination& d = target->destination;
    if (inputs.count(d.key)) throw Error(name + ": is also an input of this command");
    if (!d.characterDevice && !outputs.insert(d.key).second)
      throw Error(name + ": is named twice as an output of this command");
    if (!d.straight) CleanFolder(Folder(d.final));
    targets.push_back(std::move(target));
    return targets.back().get();
  }

  // Creates the temporary a target is written to: in the target's real folder
  // for regular files, in the temporary folder for devices and FIFOs.
  void CreateTemporary(Target& t) {
    const std::string folder = t.destination.straight ? TempFolder() : Folder(t.destination.final);
    const std::string base = BaseName(t.destination.final);
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%06llx", static_cast<unsigned long long>(random() & 0xffffff));
      const std::string path =
          folder + "/." + base + Tag() + std::to_string(::getpid()) + "-" + suffix;
      const mode_t mode = t.destination.exists ? t.destination.mode : 0666;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) throw Error(t.name + ": cannot create a file in " + folder + ": " + std::strerror(errno));
      if (t.destination.exists) (void)::fchmod(fd, t.destination.mode);
      ::close(fd);
      t.temporary = path;
      t.node = Register(path);
      return;
    }
    throw Error(t.name + ": cannot find a free temporary name in " + folder);
  }

  static std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
  }

  // Renames a finished temporary over its final name.
  void Install(Target& t) {
    if (::rename(t.temporary.c_str(), t.destination.final.c_str()) != 0)
      throw Error(t.name + ": cannot write: " + std::strerror(errno));
    if (t.node) t.node->live = false;
    t.temporary.clear();
  }

  void Discard(Target& t) {
    if (t.temporary.empty()) return;
    ::unlink(t.temporary.c_str());
    if (t.node) t.node->live = false;
    t.temporary.clear();
  }
};

namespace detail {

// Gives sinks access to the set's targets.
struct SetAccess {
  static Target* Reserve(OutputSet::Impl& s, const std::string& name) {
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.Reserve(name);
  }
  static void Create(OutputSet::Impl& s, Target& t) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.CreateTemporary(t);
  }
  static void Written(OutputSet::Impl& s, int64_t frame, Target& t) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.frames[frame].push_back(&t);
  }
};

namespace {

// A still: one target, written once.
class StillSink : public Sink {
 public:
  StillSink(OutputSet::Impl& set, const Spec& spec, const SinkOptions& options) : set_(set), options_(options) {
    spec_ = spec;
    CheckStillFormat(spec.argument);
    target_ = SetAccess::Reserve(set, spec.argument);
  }
  void Write(int64_t, const cv::Image& image) override {
    CheckSize(image, spec_.argument);
    if (!target_->temporary.empty()) throw Error(spec_.argument + ": a still is written once");
    SetAccess::Create(set_, *target_);
    WriteStill(target_->temporary, spec_.argument, image);
  }
  void CheckSize(const cv::Image& image, const std::string& where) const {
    if (options_.width && (image.width != options_.width || image.height != options_.height))
      throw Error(where + ": frame is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                  ", the output is " + std::to_string(options_.width) + "x" + std::to_string(options_.height));
  }

 protected:
  void Finish() override {
    if (target_->temporary.empty()) throw Error(spec_.argument + ": nothing was written");
  }

 private:
  OutputSet::Impl& set_;
  SinkOptions options_;
  Target* target_ = nullptr;
};

// A sequence: one target per frame, reserved when the frame is written.
class SequenceSink : public Sink {
 public:
  SequenceSink(OutputSet::Impl& set, const Spec& spec, const SinkOptions& options) : set_(set), options_(options) {
    spec_ = spec;
    CheckStillFormat(spec.FramePath(0));
    // The folder must take files now, before anything is rendered.
    const std::string probe = spec.FramePath(0);
    RealFolder(FollowLinks(probe), spec.argument);
    std::lock_guard<std::mutex> lock(set.mutex);
    if (set.inputs.count(SequenceKey(spec))) throw Error(spec.argument + ": is also an input of this command");
    if (!set.outputs.insert(SequenceKey(spec)).second)
      throw Error(spec.argument + ": is named twice as an output of this command");
  }
  void Write(int64_t frame, const cv::Image& image) override {
    const std::string path = spec_.FramePath(frame);
    const std::string where = Where(path, frame, true);
    if (options_.width && (image.width != options_.width || image.height != options_.height))
      throw Error(where + ": frame is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                  ", the output is " + std::to_string(options_.width) + "x" + std::to_string(options_.height));
    Target* target;
    try {
      target = SetAccess::Reserve(set_, path);
    } catch (const Error& e) {
      throw Error(std::string(e.what()) + " (frame " + std::to_string(frame) + ")");
    }
    SetAccess::Create(set_, *target);
    WriteStill(target->temporary, path, image);
    SetAccess::Written(set_, frame, *target);
  }

 private:
  OutputSet::Impl& set_;
  SinkOptions options_;
};

// A clip: the encoder writes the temporary; the trailer at Finish().
class VideoSink : public Sink {
 public:
  VideoSink(OutputSet::Impl& set, const Spec& spec, const SinkOptions& options) : set_(set), options_(options) {
    spec_ = spec;
    CheckVideoChoice(spec.argument, options);
    target_ = SetAccess::Reserve(set, spec.argument);
  }
  void Write(int64_t frame, const cv::Image& image) override {
    if (options_.width && (image.width != options_.width || image.height != options_.height))
      throw Error(Where(spec_.argument, frame, true) + ": frame is " + std::to_string(image.width) + "x" +
                  std::to_string(image.height) + ", the output is " + std::to_string(options_.width) + "x" +
                  std::to_string(options_.height));
    if (frame <= last_ && writer_) throw Error(Where(spec_.argument, frame, true) + ": frames of a clip are written in order");
    if (writer_ && (image.width != width_ || image.height != height_))
      throw Error(Where(spec_.argument, frame, true) + ": frame is " + std::to_string(image.width) + "x" +
                  std::to_string(image.height) + ", the clip's first frame is " + std::to_string(width_) + "x" +
                  std::to_string(height_));
    if (!writer_) {
      width_ = image.width;
      height_ = image.height;
      SetAccess::Create(set_, *target_);
      SinkOptions o = options_;
      o.width = image.width;
      o.height = image.height;
      writer_ = OpenVideoWriter(target_->temporary, spec_.argument, o);
    }
    writer_->Write(image, frame);
    last_ = frame;
  }

 protected:
  void Finish() override {
    if (!writer_) throw Error(spec_.argument + ": no frames were written");
    writer_->Finish();
    writer_.reset();
  }

 private:
  OutputSet::Impl& set_;
  SinkOptions options_;
  Target* target_ = nullptr;
  std::unique_ptr<VideoWriter> writer_;
  int width_ = 0, height_ = 0;
  int64_t last_ = INT64_MIN;
};

// "-": raw BGRA rows top-down on standard output, written as they come.
class StreamSink : public Sink {
 public:
  StreamSink(const Spec& spec, const SinkOptions& options) : options_(options) { spec_ = spec; }
  void Write(int64_t frame, const cv::Image& image) override {
    if (options_.width && (image.width != options_.width || image.height != options_.height))
      throw Error(Where("-", frame, true) + ": frame is " + std::to_string(image.width) + "x" +
                  std::to_string(image.height) + ", the output is " + std::to_string(options_.width) + "x" +
                  std::to_string(options_.height));
    if (!rows_.empty() && rows_.size() != image.pixels.size())
      throw Error(Where("-", frame, true) + ": frame is " + std::to_string(image.width) + "x" +
                  std::to_string(image.height) + ", unlike the frames before it");
    rows_.resize(image.pixels.size());
    FlipRows(image.pixels.data(), rows_.data(), image.width, image.height);
    std::fflush(stdout);
    WriteAll(STDOUT_FILENO, rows_.data(), rows_.size(), Where("-", frame, true));
  }

 private:
  SinkOptions options_;
  std::vector<uint8_t> rows_;
};

}  // namespace
}  // namespace detail

OutputSet::OutputSet() : impl_(std::make_unique<Impl>()) {}

OutputSet::~OutputSet() {
  if (impl_->committed) return;
  impl_->sinks.clear();  // closes open encoders before their files go
  for (auto& t : impl_->targets) impl_->Discard(*t);
}

void OutputSet::AddInput(const std::string& argument) {
  const Spec spec = ParseSpec(argument);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (spec.kind == Kind::kStream) return;
  impl_->inputs.insert(spec.kind == Kind::kSequence ? SequenceKey(spec) : InputKey(argument));
}

Sink& OutputSet::AddImage(const std::string& argument, const SinkOptions& options) {
  const Spec spec = ParseSpec(argument);
  std::unique_ptr<Sink> sink;
  switch (spec.kind) {
    case Kind::kStill: sink = std::make_unique<detail::StillSink>(*impl_, spec, options); break;
    case Kind::kSequence: sink = std::make_unique<detail::SequenceSink>(*impl_, spec, options); break;
    case Kind::kVideo: sink = std::make_unique<detail::VideoSink>(*impl_, spec, options); break;
    case Kind::kStream: {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (!impl_->outputs.insert("-").second) throw Error("-: standard output is named twice as an output");
      sink = std::make_unique<detail::StreamSink>(spec, options);
      break;
    }
  }
  impl_->sinks.push_back(std::move(sink));
  return *impl_->sinks.back();
}

void OutputSet::AddFile(const std::string& path, std::vector<uint8_t> bytes) {
  Target* target = detail::SetAccess::Reserve(*impl_, path);
  impl_->files.emplace_back(target, std::move(bytes));
}

void OutputSet::Commit() {
  Impl& s = *impl_;
  // Everything into its temporary first.
  for (auto& sink : s.sinks) sink->Finish();
  for (auto& [target, bytes] : s.files) {
    s.CreateTemporary(*target);
    const int fd = ::open(target->temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw Error(target->name + ": cannot write: " + std::strerror(errno));
    try {
      detail::WriteAll(fd, bytes.data(), bytes.size(), target->name);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) throw Error(target->name + ": cannot write: " + std::strerror(errno));
  }
  // Devices and FIFOs next: they are the outputs most likely to refuse bytes,
  // and nothing has been renamed yet when one does.
  for (auto& t : s.targets) {
    if (!t->destination.straight || t->temporary.empty()) continue;
    const int in = ::open(t->temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw Error(t->name + ": cannot read back " + t->temporary + ": " + std::strerror(errno));
    const int out = ::open(t->destination.final.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
      const std::string reason = std::strerror(errno);
      ::close(in);
      throw Error(t->name + ": cannot open: " + reason);
    }
    try {
      std::vector<uint8_t> buffer(1 << 16);
      for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(t->name + ": cannot read back " + t->temporary + ": " + std::strerror(errno));
        if (n == 0) break;
        detail::WriteAll(out, buffer.data(), size_t(n), t->name);
      }
      if (::close(out) != 0) throw Error(t->name + ": cannot write: " + std::strerror(errno));
    } catch (...) {
      ::close(in);
      throw;
    }
    ::close(in);
    s.Discard(*t);
  }
  // Then every regular file into place.
  for (auto& t : s.targets) {
    if (t->destination.straight || t->temporary.empty()) continue;
    s.Install(*t);
  }
  s.frames.clear();
  std::fflush(stdout);
  s.committed = true;
}

void OutputSet::CommitFrame(int64_t frame) {
  Impl& s = *impl_;
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto written = s.frames.find(frame);
  if (written == s.frames.end()) return;
  for (Target* t : written->second) s.Install(*t);
  s.frames.erase(written);
}

void WriteImageFile(const std::string& path, const cv::Image& image) {
  OutputSet set;
  SinkOptions options;
  set.AddImage(path, options).Write(0, image);
  set.Commit();
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  OutputSet set;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  set.AddFile(path, std::vector<uint8_t>(bytes, bytes + size));
  set.Commit();
}

void RemoveTemporariesFromSignal() {
  for (TemporaryNode* n = gTemporaries.load(); n; n = n->next)
    if (n->live.load()) ::unlink(n->path);
}

}  // namespace footage
