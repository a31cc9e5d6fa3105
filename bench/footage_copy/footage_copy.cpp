// The codecs alone, for bench/end_to_end.sh: reads the frames of a sequence
// or clip and writes them again with nothing in between, through the same
// footage library calls, at the same depth (16 bits when the input is deeper
// than 8, as `corvaline --depth auto`) and the same threading as a render:
// a sequence a frame per processor, each frame read and written on its own
// thread; a clip decoded in order on one thread and encoded in order on
// another, the codecs' own threads and the conversions' slice threads inside.
//
//   corvaline_footage_copy IN OUT      decode + encode, prints "N frames in S s (F fps)"
//   corvaline_footage_copy IN -        decode alone
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/image.h"
#include "tools/footage/footage.h"

namespace {

int Processors() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? std::max(1, CPU_COUNT(&cpus)) : 1;
}

// Every frame of `source` through `copy(frame, image)`: a sequence's frames on
// `threads` threads at once, a clip's in order on this thread.
template <class I, class Copy>
void EachFrame(footage::Source& source, int threads, Copy copy) {
  const std::vector<int64_t>& frames = source.frames();
  if (source.kind() != footage::Kind::kSequence) {
    for (int64_t f : frames) {
      auto image = std::make_unique<I>();
      source.Read(f, *image);
      copy(f, std::move(image));
    }
    return;
  }
  std::atomic<size_t> next{0};
  std::mutex failed;
  std::exception_ptr failure;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      try {
        for (size_t i; (i = next++) < frames.size();) {
          auto image = std::make_unique<I>();
          source.Read(frames[i], *image);
          copy(frames[i], std::move(image));
        }
      } catch (...) {
        std::lock_guard<std::mutex> lock(failed);
        if (!failure) failure = std::current_exception();
        next = frames.size();
      }
    });
  for (auto& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
}

// A clip's frames handed to an encoding thread in order, at most `capacity` held.
template <class I>
class InOrderWriter {
 public:
  InOrderWriter(footage::Sink& sink, size_t capacity) : sink_(sink), capacity_(capacity), thread_([this] { Run(); }) {}
  ~InOrderWriter() {
    Close();
    thread_.join();
  }
  void Push(int64_t frame, std::unique_ptr<I> image) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < capacity_ || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.emplace_back(frame, std::move(image));
    changed_.notify_all();
  }
  void Finish() {
    Close();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) break;
      auto [frame, image] = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
      lock.unlock();
      try {
        if (!failure_) sink_.Write(frame, *image);
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        changed_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  footage::Sink& sink_;
  size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<int64_t, std::unique_ptr<I>>> queue_;
  bool closed_ = false, done_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

template <class I>
size_t Copy(footage::Source& source, const std::string& output, int threads, int conversionThreads) {
  size_t count = 0;
  if (output == "-") {
    EachFrame<I>(source, threads, [&](int64_t, std::unique_ptr<I>) { ++count; });
    return count;
  }
  footage::OutputSet outputs(true);
  footage::SinkOptions options;
  options.width = source.width();
  options.height = source.height();
  options.conversionThreads = conversionThreads;
  if (source.frameRate().num > 0) options.frameRate = source.frameRate();
  footage::Sink& sink = outputs.AddImage(output, options);
  if (footage::ParseSpec(output).kind == footage::Kind::kSequence) {
    EachFrame<I>(source, threads, [&](int64_t f, std::unique_ptr<I> image) { sink.Write(f, *image); });
  } else {
    InOrderWriter<I> writer(sink, size_t(threads));
    EachFrame<I>(source, threads, [&](int64_t f, std::unique_ptr<I> image) { writer.Push(f, std::move(image)); });
    writer.Finish();
  }
  outputs.Commit();
  return source.frames().size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT|-   (a sequence or clip; - decodes alone)\n", argv[0]);
    return 2;
  }
  try {
    const int threads = Processors();
    footage::SourceOptions options;
    options.note = [](const std::string&) {};
    options.conversionThreads = std::min(8, threads);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<footage::Source> source = footage::OpenSource(argv[1], options);
    const size_t frames = source->deep() ? Copy<cv::DeepImage>(*source, argv[2], threads, options.conversionThreads)
                                         : Copy<cv::Image>(*source, argv[2], threads, options.conversionThreads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu frames in %.2f s (%.1f fps)\n", frames, seconds, double(frames) / seconds);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvaline_footage_copy: %s\n", e.what());
    return 1;
  }
}
