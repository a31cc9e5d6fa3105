// OpenEXR's global thread pool, run by threads of our own.
//
// The library's own pool starts its workers one by one in its constructor;
// when a start is refused (a process or address-space limit: ulimit -u, -v)
// the constructor throws with the workers started so far still running,
// waiting on a semaphore inside the pool's data that the unwinding has just
// freed. When that memory is used again the workers' futex calls fail and
// glibc aborts the process ("The futex facility returned an unexpected error
// code"), long after the refused start was reported as an ordinary error.
//
// This pool starts as many workers as it is given threads for, up to the
// count asked, and runs with those (with none it runs each task in the
// thread that adds it, as the library does with a count of 0). Every worker
// it started is joined before its data goes.
#include <OpenEXR/IlmThreadPool.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "tools/footage/internal.h"

namespace footage::detail {
namespace {

namespace IT = IlmThread;

class CheckedPool final : public IT::ThreadPoolProvider {
 public:
  ~CheckedPool() override { finish(); }

  int numThreads() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(workers_.size());
  }

  // Called again by the image library on its first EXR file with the count it
  // was given: a count already asked for starts nothing more.
  void setNumThreads(int count) override {
    std::lock_guard<std::mutex> resize(resizeMutex_);
    if (count == asked_) return;
    if (count < int(numThreads())) finish();
    asked_ = count;
    std::lock_guard<std::mutex> lock(mutex_);
    while (int(workers_.size()) < count) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::exception&) {
        break;  // no more threads (or no memory for one): run with those started
      }
    }
  }

  // A task that cannot be queued (no worker, no memory for the queue) runs
  // here: its group waits for every task it made.
  void addTask(IT::Task* task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!workers_.empty()) {
        try {
          tasks_.push_back(task);
          ready_.notify_one();
          return;
        } catch (const std::bad_alloc&) {
        }
      }
    }
    Run(task);
  }

  // Runs what is queued, then stops and joins every worker.
  void finish() override {
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      workers.swap(workers_);
    }
    ready_.notify_all();
    for (std::thread& t : workers) t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    asked_ = -1;
  }

 private:
  static void Run(IT::Task* task) {
    IT::TaskGroup* group = task->group();
    try {
      task->execute();  // the library's tasks keep their own errors
    } catch (...) {
    }
    delete task;
    group->finishOneTask();
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, with nothing left to run
      IT::Task* task = tasks_.front();
      tasks_.pop_front();
      lock.unlock();
      Run(task);
      lock.lock();
    }
  }

  std::mutex resizeMutex_;    // one resize at a time
  mutable std::mutex mutex_;  // the workers, the queue and the flags
  std::condition_variable ready_;
  std::vector<std::thread> workers_;
  std::deque<IT::Task*> tasks_;
  bool stopping_ = false;
  int asked_ = -1;
};

}  // namespace

int StartExrPool(int threads) {
  // Another of our modules (they share OpenEXR) may have started it already.
  if (const int running = IT::ThreadPool::globalThreadPool().numThreads()) return running;
  auto* pool = new CheckedPool;
  IT::ThreadPool::globalThreadPool().setThreadProvider(pool);  // the pool owns it from here
  pool->setNumThreads(threads);
  return pool->numThreads();
}

}  // namespace footage::detail
