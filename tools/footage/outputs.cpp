// Outputs as one transaction: destinations checked up front, regular files
// written to temporaries in their real folder and moved into place at the end
// by a rename that replaces nothing unless the run may overwrite, devices,
// FIFOs and open descriptors written straight through, temporaries removed on
// failure and on a signal, stale temporaries of killed runs removed by the
// next run.
#include <algorithm>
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
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/footage/internal.h"

namespace footage {
namespace {

// ---------------------------------------------------------------------------
// Temporaries known to the signal handler: a list that only grows, each entry
// a path and a flag; the handler unlinks the live ones.

struct TemporaryNode {
  // A heap copy that is never freed, because the signal handler may walk the list at any moment.
  char* path;
  // Starts true, is cleared once the file has been renamed or unlinked, and never goes back to
  // true.
  std::atomic<bool> live{true};
  TemporaryNode* next = nullptr;
};
std::atomic<TemporaryNode*> gTemporaries{nullptr};

// Pushes a node at the head of the list without a lock. The path is filled in before the node is
// published, so a handler that interrupts this thread sees either the old list or a complete new
// entry.
TemporaryNode* Register(const std::string& path) {
  auto* node = new TemporaryNode;
  node->path = strdup(path.c_str());
  node->next = gTemporaries.load();
  // A failed exchange loads the current head into node->next, so the empty body simply retries
  // with the right successor.
  while (!gTemporaries.compare_exchange_weak(node->next, node)) {
  }
  return node;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) std::strcpy(name, "host");
  for (char* c = name; *c; ++c)
    if (*c == '/' || *c == '.' || *c == '-') *c = '_';
  return name;
}

// Works on the text alone: "a/b.png" gives "a", "b.png" gives "." and "/b.png" gives "/".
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

// The descriptor a path names directly: /proc/self/fd/N, /proc/thread-self/fd/N,
// /proc/PID/fd/N of this process, /dev/fd/N; -1 for any other path.
int DescriptorForm(const std::string& path) {
  const std::string forms[] = {"/proc/self/fd/", "/proc/thread-self/fd/", "/dev/fd/",
                               "/proc/" + std::to_string(::getpid()) + "/fd/"};
  for (const std::string& form : forms) {
    if (path.size() <= form.size() || path.compare(0, form.size(), form) != 0) continue;
    const std::string digits = path.substr(form.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
  }
  return -1;
}

// Follows a chain of symbolic links to the name the data lives under (which
// may not exist yet). `descriptor` (when given) receives the open descriptor
// of this process the chain names (/dev/stdout is a link to /proc/self/fd/1),
// where the chain stops; -1 otherwise.
std::string FollowLinks(const std::string& path, int* descriptor = nullptr) {
  std::string p = path;
  if (descriptor) *descriptor = -1;
  for (int hops = 0; hops < 40; ++hops) {
    if (descriptor && (*descriptor = DescriptorForm(p)) >= 0) return p;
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

// Returns the folder with links and ".." resolved, after checking that files can be made in it.
// `original` is what the user typed and serves only the messages.
std::string RealFolder(const std::string& path, const std::string& original) {
  const std::string folder = Folder(path);
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved))
    throw Error(original + ": cannot write in the folder " + folder + ": " + std::strerror(errno));
  struct stat st;
  if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error(original + ": cannot write in " + folder + ": not a folder");
  // Creating and renaming entries needs both write and search permission on the folder; the
  // permissions of the file itself don't matter for that.
  if (::access(resolved, W_OK | X_OK) != 0)
    throw Error(original + ": cannot write in the folder " + folder + ": " + std::strerror(errno));
  return resolved;
}

// A file's identity: its device and inode, whatever name or link reaches it.
using FileId = std::pair<dev_t, ino_t>;

// Where an output goes.
struct Destination {
  std::string final;    // the real folder and name (regular), or the path as given (straight)
  bool straight = false;  // a device, a FIFO or an open descriptor: written through
  bool characterDevice = false;
  int descriptor = -1;  // straight to a descriptor of this process: our duplicate of it
  bool exists = false;  // a regular file is there now
  mode_t mode = 0;
  std::string key;      // the path identity for the same-path checks
  bool identified = false;
  FileId id{};          // the file there now
};

// The identity key of what is not a regular file (a device, a FIFO, an open
// descriptor's file), for the same-destination checks.
std::string DeviceKey(const struct stat& st) {
  return "dev:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void Identify(Destination& d, const struct stat& st) {
  d.identified = true;
  d.id = {st.st_dev, st.st_ino};
}

Destination Resolve(const std::string& path) {
  if (path.empty()) throw Error("an output path is empty");
  Destination d;
  struct stat st;
  // An open descriptor (/dev/stdout with standard output on a file opened to
  // append): written through that descriptor, in the mode it was opened with.
  int descriptor = -1;
  FollowLinks(path, &descriptor);
  if (descriptor >= 0) {
    if (::fstat(descriptor, &st) != 0) throw Error(path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw Error(path + ": is a folder");
    d.descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (d.descriptor < 0) throw Error(path + ": " + std::strerror(errno));
    d.final = path;
    d.straight = true;
    d.characterDevice = S_ISCHR(st.st_mode);
    d.key = DeviceKey(st);
    Identify(d, st);
    return d;
  }
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw Error(path + ": is a folder");
    Identify(d, st);
    if (!S_ISREG(st.st_mode)) {
      d.final = path;
      d.straight = true;
      d.characterDevice = S_ISCHR(st.st_mode);
      d.key = DeviceKey(st);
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

// The path identity of an input, for refusing an output over it.
std::string InputKey(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return DeviceKey(st);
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
  // Both notations of a pattern meet here: "a.####.png" and "a.%04d.png" each have 4 digits and
  // the same prefix and suffix, so they give one key.
  return "seq:" + real + "/" + head + "<" + std::to_string(spec.digits) + ">" + spec.suffix;
}

// ---------------------------------------------------------------------------
// Temporaries and their staleness. Every run writing into a folder holds an
// flock on a lock file of its own there, ".corvaline-tmp-HOST-RUN", for as long
// as its temporaries ".NAME.corvaline-tmp-HOST-RUN-N" exist. A temporary is
// stale when its run's lock file is gone or no process holds its lock: the
// lock ends with the process that held it, in whatever PID namespace it ran,
// and a lock is never taken over by an unrelated process the way a process
// ID can be. Temporaries of other host names are left alone (their folder may
// be shared over the network, where this host cannot see their locks).

// Opens and locks a lock file that exists under `name` in `dir`; -1 if it is
// missing, not a regular file or locked by a live process.
int TryLock(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether `fd` is still the file `name` in `dir` (a cleaner may have removed it
// between its creation and its lock).
bool StillNamed(int dir, const char* name, int fd) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::fstatat(dir, name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Removes the stale temporaries and lock files of this host in `folder`.
void RemoveStale(const std::string& folder, const std::string& tagWithHost, const std::string& ownRun) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  std::map<std::string, bool> runLive;  // run id -> its lock is held
  std::vector<std::pair<std::string, std::string>> entries;  // name, run id
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name[0] != '.') continue;
    const size_t tag = name.find(tagWithHost);
    if (tag == std::string::npos) continue;
    std::string run = name.substr(tag + tagWithHost.size());
    run = run.substr(0, run.find('-'));
    if (run.empty() || run == ownRun) continue;
    entries.emplace_back(name, run);
  }
  for (const auto& [name, run] : entries) {
    auto it = runLive.find(run);
    if (it == runLive.end()) {
      // The run's lock file: held means live; missing or free means ended.
      const std::string lockName = tagWithHost + run;
      const int fd = TryLock(dfd, lockName.c_str());
      bool live = fd < 0 && ::faccessat(dfd, lockName.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
      if (fd >= 0) {
        // Free: removed while we hold it, so that no run can take it up meanwhile.
        if (StillNamed(dfd, lockName.c_str(), fd)) ::unlinkat(dfd, lockName.c_str(), 0);
        else live = true;  // replaced meanwhile: leave it to the next run
        ::close(fd);
      }
      it = runLive.emplace(run, live).first;
    }
    if (!it->second && name != tagWithHost + run) ::unlinkat(dfd, name.c_str(), 0);
  }
  ::closedir(dir);
}

// Files at most NAME_MAX bytes long: a temporary's name keeps as much of the
// final name as fits before its tag (the final name itself is kept in memory).
constexpr size_t kNameMax = NAME_MAX;

}  // namespace

// ---------------------------------------------------------------------------

// One file this set writes.
struct Target {
  std::string name;  // as the user gave it (for messages)
  Destination destination;
  std::string temporary;  // the path written to, "" until created
  TemporaryNode* node = nullptr;
  // Straight outputs: an unnamed file holding the bytes until the commit (a
  // still, a record file), or the destination opened for a clip's encoder.
  int unnamed = -1;
  int opened = -1;
  ~Target() {
    if (unnamed >= 0) ::close(unnamed);
    if (opened >= 0 && opened != destination.descriptor) ::close(opened);
    if (destination.descriptor >= 0) ::close(destination.descriptor);
  }
};

// This run's lock in one folder (see RemoveStale).
struct FolderLock {
  std::string path;
  int fd = -1;
  TemporaryNode* node = nullptr;
};

struct OutputSet::Impl {
  explicit Impl(bool replaceExisting) : replace(replaceExisting) {}
  ~Impl() {
    for (auto& [folder, lock] : locks) {
      ::unlink(lock.path.c_str());
      lock.node->live = false;
      ::close(lock.fd);
    }
  }
  std::mutex mutex;
  const bool replace;  // an existing file may be replaced (--overwrite)
  std::set<std::string> inputs;
  std::set<FileId> inputFiles;
  std::set<std::string> outputs;
  std::map<std::string, FolderLock> locks;  // by folder
  std::vector<std::unique_ptr<Target>> targets;
  std::vector<std::unique_ptr<Sink>> sinks;
  std::vector<std::pair<Target*, std::vector<uint8_t>>> files;
  // Sequence frames written and not yet committed, each frame's files in
  // the order they were written.
  std::map<int64_t, std::vector<Target*>> frames;
  bool committed = false;
  std::string host = HostName();
  std::mt19937_64 random{std::random_device{}()};
  std::string run;
  uint64_t counter = 0;

  std::string Tag() const { return std::string(kTemporaryTag) + host + "-"; }
  std::string Hex(int digits) {
    char text[20];
    std::snprintf(text, sizeof text, "%0*llx", digits,
                  static_cast<unsigned long long>(random() & ((uint64_t(1) << (4 * digits)) - 1)));
    return text;
  }

  void AddInputFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) inputFiles.insert({st.st_dev, st.st_ino});
  }
  bool IsInput(const Destination& d) const {
    return inputs.count(d.key) || (d.identified && inputFiles.count(d.id));
  }

  // Takes this run's lock in `folder` (once), after removing the stale
  // temporaries there.
  void LockFolder(const std::string& folder, const std::string& name) {
    if (locks.count(folder)) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string id = run.empty() ? Hex(12) : run;
      const std::string path = folder + "/" + Tag() + id;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno == EEXIST) {
        run.clear();
        continue;
      }
      if (fd < 0) throw Error(name + ": cannot create a file in " + folder + ": " + std::strerror(errno));
      // Held from here on; a cleaner that removed the file before we held it
      // makes us start again under another name. (A file system without
      // locks: the file stays unlocked, and since no run can lock it there,
      // no run takes these temporaries for stale.)
      const bool locked = ::flock(fd, LOCK_EX) == 0;
      const bool noLocks = !locked && (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL);
      if ((!locked && !noLocks) || !StillNamed(AT_FDCWD, path.c_str(), fd)) {
        ::close(fd);
        run.clear();
        continue;
      }
      if (run.empty()) run = id;
      RemoveStale(folder, Tag(), run);
      locks[folder] = {path, fd, Register(path)};
      return;
    }
    throw Error(name + ": cannot find a free temporary name in " + folder);
  }

  // Reserves a destination: refuses inputs and a second output on one path.
  Target* Reserve(const std::string& name) {
    auto target = std::make_unique<Target>();
    target->name = name;
    target->destination = Resolve(name);
    const Destination& d = target->destination;
    if (IsInput(d)) throw Error(name + ": is also an input of this command");
    if (!d.characterDevice && !outputs.insert(d.key).second)
      throw Error(name + ": is named twice as an output of this command");
    if (!d.straight) LockFolder(Folder(d.final), name);
    targets.push_back(std::move(target));
    return targets.back().get();
  }

  // Creates the temporary a target is written to: in the target's real folder
  // for regular files, an unnamed file (nothing to leave behind) for devices,
  // FIFOs and descriptors.
  void CreateTemporary(Target& t) {
    if (t.destination.straight) {
      int fd = ::open(TempFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0) fd = ::memfd_create("corvaline-output", MFD_CLOEXEC);
      if (fd < 0) throw Error(t.name + ": cannot create a temporary file: " + std::strerror(errno));
      t.unnamed = fd;
      t.temporary = "/proc/self/fd/" + std::to_string(fd);
      return;
    }
    const std::string folder = Folder(t.destination.final);
    LockFolder(folder, t.name);
    const std::string tag = Tag() + run + "-";
    std::string base = BaseName(t.destination.final);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string number = std::to_string(counter++);
      // ".NAME" shortened (never inside a UTF-8 sequence) to keep the whole within NAME_MAX.
      const size_t room = kNameMax - 1 - tag.size() - number.size();
      if (base.size() > room) {
        base.resize(room);
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xc0) == 0x80) base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xc0) base.pop_back();
      }
      const std::string path = folder + "/." + base + tag + number;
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
    // An empty TMPDIR counts as unset; otherwise the path would start at the root.
    return tmp && *tmp ? tmp : "/tmp";
  }

  // The destination of a straight target, opened for writing (a FIFO waits
  // for its reader here).
  int OpenStraight(Target& t) {
    if (t.opened >= 0) return t.opened;
    if (t.destination.descriptor >= 0) return t.opened = t.destination.descriptor;
    t.opened = ::open(t.destination.final.c_str(), O_WRONLY | O_CLOEXEC);
    if (t.opened < 0) throw Error(t.name + ": cannot open: " + std::strerror(errno));
    return t.opened;
  }

  // Moves a finished temporary to its final name. Without `replace`, the
  // move itself refuses a file there (one made by another run meanwhile
  // included): a rename that cannot replace, or on file systems without one,
  // a hard link, which cannot replace either.
  void Place(Target& t) {
    const char* from = t.temporary.c_str();
    const char* to = t.destination.final.c_str();
    int error = 0;
    if (replace) {
      if (::rename(from, to) != 0) error = errno;
    } else if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
      error = errno;
      if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        error = ::link(from, to) == 0 ? 0 : errno;
        if (!error) ::unlink(from);
      }
    }
    if (error == EEXIST) throw Error(t.name + ": exists (give --overwrite or -y to replace it)");
    if (error) throw Error(t.name + ": cannot write: " + std::strerror(error));
    if (t.node) t.node->live = false;
    t.temporary.clear();
  }

  void Discard(Target& t) {
    if (t.temporary.empty()) return;
    if (t.node) {
      ::unlink(t.temporary.c_str());
      t.node->live = false;
    }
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
  static int OpenStraight(OutputSet::Impl& s, Target& t) { return s.OpenStraight(t); }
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
    WriteOnce(image.width, image.height,
              [&](const std::string& file) { WriteStill(file, spec_.argument, image, "", options_.pngLevel); });
  }
  void Write(int64_t, const cv::DeepImage& image) override {
    WriteOnce(image.width, image.height, [&](const std::string& file) {
      WriteStillDeep(file, spec_.argument, image, "", options_.exrFloat, options_.dpxBits, options_.colorspace,
                     options_.pngLevel);
    });
  }
  template <class WriteFile>
  void WriteOnce(int width, int height, WriteFile write) {
    CheckSize(width, height, spec_.argument);
    if (!target_->temporary.empty()) throw Error(spec_.argument + ": a still is written once");
    SetAccess::Create(set_, *target_);
    write(target_->temporary);
  }
  void CheckSize(int width, int height, const std::string& where) const {
    if (options_.width && (width != options_.width || height != options_.height))
      throw Error(where + ": frame is " + std::to_string(width) + "x" + std::to_string(height) +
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
  SequenceSink(OutputSet::Impl& set, const Spec& spec, const SinkOptions& options)
      : set_(set), options_(options), format_(SequenceFormatName(spec)) {
    spec_ = spec;
    options_.frames = nullptr;
    CheckStillFormat(spec.argument, format_);
    // The folder must take files now, before anything is rendered.
    const std::string probe = spec.FramePath(0);
    RealFolder(FollowLinks(probe), spec.argument);
    std::lock_guard<std::mutex> lock(set.mutex);
    if (set.inputs.count(SequenceKey(spec))) throw Error(spec.argument + ": is also an input of this command");
    if (!set.outputs.insert(SequenceKey(spec)).second)
      throw Error(spec.argument + ": is named twice as an output of this command");
    // The frames to be written that are files now: none may be a file an
    // input reads, whatever pattern, number or link names it there.
    if (options.frames) {
      std::vector<int64_t> existing;
      try {
        existing = ListSequence(spec);  // those of the frames that are files now
      } catch (const Error&) {
        existing = *options.frames;  // a folder that cannot be listed: each frame looked at
      }
      for (int64_t frame : existing) {
        if (!std::binary_search(options.frames->begin(), options.frames->end(), frame)) continue;
        const std::string path = spec.FramePath(frame);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && set.inputFiles.count({st.st_dev, st.st_ino}))
          throw Error(Where(path, frame, true) + ": is also an input of this command (" + spec.argument + ")");
      }
    }
  }
  void Write(int64_t frame, const cv::Image& image) override {
    WriteFrame(frame, image.width, image.height,
               [&](const std::string& file, const std::string& path) {
                 WriteStill(file, path, image, format_, options_.pngLevel);
               });
  }
  void Write(int64_t frame, const cv::DeepImage& image) override {
    WriteFrame(frame, image.width, image.height, [&](const std::string& file, const std::string& path) {
      WriteStillDeep(file, path, image, format_, options_.exrFloat, options_.dpxBits, options_.colorspace,
                     options_.pngLevel);
    });
  }

 private:
  template <class WriteFile>
  void WriteFrame(int64_t frame, int width, int height, WriteFile write) {
    const std::string path = spec_.FramePath(frame);
    const std::string where = Where(path, frame, true);
    if (options_.width && (width != options_.width || height != options_.height))
      throw Error(where + ": frame is " + std::to_string(width) + "x" + std::to_string(height) +
                  ", the output is " + std::to_string(options_.width) + "x" + std::to_string(options_.height));
    Target* target;
    try {
      target = SetAccess::Reserve(set_, path);
    } catch (const Error& e) {
      throw Error(std::string(e.what()) + " (frame " + std::to_string(frame) + ")");
    }
    SetAccess::Create(set_, *target);
    write(target->temporary, path);
    SetAccess::Written(set_, frame, *target);
  }

  OutputSet::Impl& set_;
  SinkOptions options_;
  std::string format_;
};

// The conversion of a clip's or a stream's 16-bit frames from the keying
// space into a named one (none for the default and for raw: clips and
// streams are written as the keying space holds them).
class OutputColour {
 public:
  OutputColour(const SinkOptions& options, const std::string& where) : threads_(options.conversionThreads) {
    if (NamesASpace(options.colorspace)) conversion_ = OpenColourConversion("", options.colorspace, where);
  }
  // `image`, or its converted copy in `converted`.
  const cv::DeepImage& Apply(const cv::DeepImage& image, cv::DeepImage& converted, const std::string& where,
                             ConversionTimes* times) const {
    if (!conversion_) return image;
    ScopeTimer timer(times ? &times->outOfFrames : nullptr);
    CopyImage(image, converted, where);
    DeepReadCounts ignored;  // clamped as the still writers clamp, without a note
    ConvertDeepFrame(*conversion_, converted, false, ignored, threads_);
    return converted;
  }

 private:
  std::shared_ptr<const ColourConversion> conversion_;
  int threads_;
};

// A clip: the encoder writes the temporary; the trailer at Finish().
class VideoSink : public Sink {
 public:
  VideoSink(OutputSet::Impl& set, const Spec& spec, const SinkOptions& options)
      : set_(set), options_(options), colour_(options, spec.argument) {
    spec_ = spec;
    CheckVideoChoice(spec.argument, options);
    target_ = SetAccess::Reserve(set, spec.argument);
  }
  // The encoder is set up for the depth of the first frame.
  void Write(int64_t frame, const cv::Image& image) override { WriteAny(frame, image, false); }
  void Write(int64_t frame, const cv::DeepImage& image) override {
    cv::DeepImage converted;
    WriteAny(frame, colour_.Apply(image, converted, Where(spec_.argument, frame, true), options_.conversions), true);
  }

 private:
  template <class I>
  void WriteAny(int64_t frame, const I& image, bool deep) {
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
      SinkOptions o = options_;
      o.width = image.width;
      o.height = image.height;
      o.deep = deep;
      if (target_->destination.straight) {
        // Devices, FIFOs and descriptors get the clip as it is encoded.
        const int fd = SetAccess::OpenStraight(set_, *target_);
        writer_ = OpenVideoWriter("pipe:" + std::to_string(fd), spec_.argument, o, true);
      } else {
        SetAccess::Create(set_, *target_);
        writer_ = OpenVideoWriter(target_->temporary, spec_.argument, o);
      }
    }
    writer_->Write(image, frame);
    last_ = frame;
  }

 protected:
  void Finish() override {
    if (!writer_) throw Error(spec_.argument + ": no frames were written");
    writer_->Finish();
    // The writer is destroyed here, before Commit copies or renames the temporary it was writing.
    writer_.reset();
  }

 private:
  OutputSet::Impl& set_;
  SinkOptions options_;
  OutputColour colour_;
  Target* target_ = nullptr;
  std::unique_ptr<VideoWriter> writer_;
  int width_ = 0, height_ = 0;
  int64_t last_ = INT64_MIN;
};

// "-": raw BGRA rows top-down on standard output, written as they come; or,
// with rgba64, rows of 16-bit RGBA samples, little-endian.
class StreamSink : public Sink {
 public:
  StreamSink(const Spec& spec, const SinkOptions& options) : options_(options), colour_(options, "-") { spec_ = spec; }
  void Write(int64_t frame, const cv::Image& image) override {
    if (options_.rgba64) return Write(frame, cv::Widened(image));
    CheckSize(frame, image.width, image.height, image.pixels.size());
    rows_.resize(image.pixels.size());
    FlipRows(image.pixels.data(), rows_.data(), image.width, image.height);
    Send(frame);
  }
  void Write(int64_t frame, const cv::DeepImage& frameImage) override {
    cv::DeepImage converted;
    const cv::DeepImage& image = colour_.Apply(frameImage, converted, Where("-", frame, true), options_.conversions);
    if (!options_.rgba64) return Write(frame, cv::Narrowed(image));
    const size_t bytes = image.samples.size() * 2;
    CheckSize(frame, image.width, image.height, bytes);
    rows_.resize(bytes);
    const size_t row = size_t(image.width) * 4;
    uint8_t* out = rows_.data();
    for (int y = image.height - 1; y >= 0; --y) {
      const uint16_t* in = image.samples.data() + size_t(y) * row;
      for (size_t x = 0; x < row; x += 4, out += 8) {
        const uint16_t rgba[4] = {in[x + cv::kRed], in[x + cv::kGreen], in[x + cv::kBlue], in[x + cv::kFourth]};
        for (int c = 0; c < 4; ++c) {
          out[2 * c] = uint8_t(rgba[c] & 0xff);
          out[2 * c + 1] = uint8_t(rgba[c] >> 8);
        }
      }
    }
    Send(frame);
  }

 private:
  void CheckSize(int64_t frame, int width, int height, size_t bytes) const {
    if (options_.width && (width != options_.width || height != options_.height))
      throw Error(Where("-", frame, true) + ": frame is " + std::to_string(width) + "x" + std::to_string(height) +
                  ", the output is " + std::to_string(options_.width) + "x" + std::to_string(options_.height));
    if (!rows_.empty() && rows_.size() != bytes)
      throw Error(Where("-", frame, true) + ": frame is " + std::to_string(width) + "x" + std::to_string(height) +
                  ", unlike the frames before it");
  }
  void Send(int64_t frame) {
    std::fflush(stdout);
    WriteAll(STDOUT_FILENO, rows_.data(), rows_.size(), Where("-", frame, true));
  }

  SinkOptions options_;
  OutputColour colour_;
  std::vector<uint8_t> rows_;
};

}  // namespace
}  // namespace detail

void Sink::Write(int64_t frame, const cv::DeepImage& image) { Write(frame, cv::Narrowed(image)); }

OutputSet::OutputSet(bool replace) : impl_(std::make_unique<Impl>(replace)) {}

// Without a completed Commit, whether through an exception or because it was never called, the
// remaining temporaries are removed. Targets already renamed have an empty path and are left in
// place.
OutputSet::~OutputSet() {
  if (impl_->committed) return;
  impl_->sinks.clear();  // closes open encoders before their files go
  for (auto& t : impl_->targets) impl_->Discard(*t);
}

void OutputSet::AddInput(const std::string& argument) {
  const Spec spec = ParseSpec(argument);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (spec.kind == Kind::kStream) return;
  if (spec.kind != Kind::kSequence) {
    impl_->inputs.insert(InputKey(argument));
    impl_->AddInputFile(argument);
    return;
  }
  impl_->inputs.insert(SequenceKey(spec));
  // Every file of the sequence, so that an output naming one of them by
  // another pattern, number or link is refused too.
  try {
    for (int64_t frame : detail::ListSequence(spec)) impl_->AddInputFile(spec.FramePath(frame));
  } catch (const Error&) {
    // A folder that cannot be listed holds no frame an output could reach.
  }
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
      // Standard output under its other names too (/dev/stdout, /proc/self/fd/1
      // on a pipe or a file): two outputs on one stream would interleave their
      // bytes. A terminal or /dev/null takes any number of writers.
      struct stat st;
      const bool shared = ::fstat(1, &st) == 0 && !S_ISCHR(st.st_mode);
      if (!impl_->outputs.insert("-").second || (shared && !impl_->outputs.insert(DeviceKey(st)).second))
        throw Error("-: standard output is named twice as an output");
      sink = std::make_unique<detail::StreamSink>(spec, options);
      break;
    }
  }
  impl_->sinks.push_back(std::move(sink));
  return *impl_->sinks.back();
}

// The destination is checked and reserved now, but nothing is written until Commit.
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
    const int fd = target->unnamed >= 0 ? target->unnamed : ::open(target->temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw Error(target->name + ": cannot write: " + std::strerror(errno));
    try {
      detail::WriteAll(fd, bytes.data(), bytes.size(), target->name);
    } catch (...) {
      if (fd != target->unnamed) ::close(fd);
      throw;
    }
    if (fd != target->unnamed && ::close(fd) != 0) throw Error(target->name + ": cannot write: " + std::strerror(errno));
  }
  // Devices, FIFOs and descriptors next: they are the outputs most likely to
  // refuse bytes, and nothing has been renamed yet when one does. A clip went
  // to them as it was encoded; a still or a record file is copied now.
  for (auto& t : s.targets) {
    if (!t->destination.straight) continue;
    if (t->unnamed >= 0) {
      const int out = s.OpenStraight(*t);
      std::vector<uint8_t> buffer(1 << 16);
      for (off_t at = 0;;) {
        const ssize_t n = ::pread(t->unnamed, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(t->name + ": cannot read back its temporary file: " + std::strerror(errno));
        if (n == 0) break;
        detail::WriteAll(out, buffer.data(), size_t(n), t->name);
        at += n;
      }
      ::close(t->unnamed);
      t->unnamed = -1;
      t->temporary.clear();
    }
    // Closed now, so that a FIFO's reader sees the end (a descriptor's
    // original stays open).
    if (t->opened >= 0) {
      const int fd = t->opened;
      t->opened = -1;
      if (fd == t->destination.descriptor) t->destination.descriptor = -1;
      if (::close(fd) != 0 && errno != EINTR) throw Error(t->name + ": cannot write: " + std::strerror(errno));
    }
  }
  // Then every regular file into place.
  for (auto& t : s.targets)
    if (!t->destination.straight && !t->temporary.empty()) s.Place(*t);
  s.frames.clear();
  std::fflush(stdout);
  s.committed = true;
}

void OutputSet::CommitFrame(int64_t frame) {
  Impl& s = *impl_;
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto written = s.frames.find(frame);
  if (written == s.frames.end()) return;
  for (Target* t : written->second) s.Place(*t);
  s.frames.erase(written);
}

void WriteImageFile(const std::string& path, const cv::Image& image, bool replace) {
  OutputSet set(replace);
  SinkOptions options;
  set.AddImage(path, options).Write(0, image);
  set.Commit();
}

void WriteFile(const std::string& path, const void* data, size_t size, bool replace) {
  OutputSet set(replace);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  set.AddFile(path, std::vector<uint8_t>(bytes, bytes + size));
  set.Commit();
}

bool ReplacesAFile(const std::string& path) {
  int descriptor = -1;
  try {
    FollowLinks(path, &descriptor);
  } catch (const Error&) {
    return false;  // a link loop: the output is refused when it is added
  }
  struct stat st;
  return descriptor < 0 && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Meant to run inside a signal handler, so it takes no lock, allocates nothing and calls only
// unlink. It leaves the flags alone, and a file that is already gone does no harm.
void RemoveTemporariesFromSignal() {
  for (TemporaryNode* n = gTemporaries.load(); n; n = n->next)
    if (n->live.load()) ::unlink(n->path);
}

}  // namespace footage
