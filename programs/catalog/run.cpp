// SPDX-License-Identifier: BSD-2-Clause
// The parallel run. One thread walks the arguments and puts each file into
// a window of slots, numbered in catalogue order; worker threads, each with
// its own lister, take the slots in that order and catalogue them; this
// thread writes the slots out in order and frees them. The window bounds
// the files in flight, so memory does not grow with the collection; an
// archive whose records outgrow a slot is written by its worker as soon as
// it is next in line.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "programs/catalog/catalog.hpp"
#include "programs/catalog/output.hpp"

namespace taloris::catalog {
namespace {

constexpr std::string_view kWriteError = "taloris-catalog: write error: ";
constexpr auto kProgressTick = std::chrono::milliseconds(100);

// Thrown from the walk's callbacks to end it early.
struct WalkStopped {};

struct Slot {
  std::string path;
  bool missing = false;  // the walk could not reach the path
  OpenError error;       // why, when missing
  bool done = false;
  FileRecords records;
};

class Pipeline {
 public:
  Pipeline(const Options& options, std::size_t window) : options_(options), slots_(window) {}

  // The walk's side: waits for room in the window.
  void Add(const std::string& path, const OpenError* error) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stop_ || head_ - tail_ < slots_.size(); });
    if (stop_) throw WalkStopped{};
    Slot& slot = SlotAt(head_);
    slot.path = path;
    slot.missing = error != nullptr;
    if (error != nullptr) slot.error = *error;
    slot.done = false;
    ++head_;
    work_.notify_one();
  }

  void EndOfWalk() {
    std::lock_guard lock(mutex_);
    walk_done_ = true;
    work_.notify_all();
    done_.notify_all();
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    room_.notify_all();
    work_.notify_all();
    done_.notify_all();
    turn_.notify_all();
  }

  bool Stopped() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  // A worker's loop: claims slots in order until the walk is over.
  void Work(Output& output) {
    Lister lister(options_.profile);
    for (;;) {
      std::uint64_t number = 0;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stop_ || claimed_ < head_ || walk_done_; });
        if (stop_ || claimed_ == head_) return;
        number = claimed_++;
      }
      Slot& slot = SlotAt(number);
      if (slot.missing) {
        slot.records = {};  // rare: its storage need not be kept
        CatalogMissing(slot.path, slot.error, options_, slot.records);
      } else {
        CatalogFile(lister, slot.path, options_, slot.records,
                    [&](std::string& text) { WriteWhenNext(number, text, output); });
      }
      std::lock_guard lock(mutex_);
      slot.done = true;
      if (number == tail_) done_.notify_one();
    }
  }

  // Waits up to `timeout` for the next slot in order to be done; null when
  // it is not (yet), or when there is none left.
  Slot* Next(std::chrono::milliseconds timeout, bool& finished) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, timeout, [&] { return stop_ || (tail_ < head_ && SlotAt(tail_).done) || Drained(); });
    finished = stop_ || Drained();
    if (finished || tail_ == head_ || !SlotAt(tail_).done) return nullptr;
    return &SlotAt(tail_);
  }

  // The slot in line has been written out.
  void Release() {
    std::lock_guard lock(mutex_);
    ++tail_;
    room_.notify_one();
    turn_.notify_all();
  }

 private:
  Slot& SlotAt(std::uint64_t number) { return slots_[number % slots_.size()]; }
  bool Drained() const { return walk_done_ && tail_ == head_; }

  // A worker's records outgrew their slot: once every file before it is
  // written (this thread is then the only writer), they go out directly.
  void WriteWhenNext(std::uint64_t number, std::string& text, Output& output) {
    {
      std::unique_lock lock(mutex_);
      turn_.wait(lock, [&] { return stop_ || tail_ == number; });
      if (stop_) {
        text.clear();
        return;
      }
    }
    output.Write(text);
    text.clear();
  }

  const Options& options_;
  std::mutex mutex_;
  std::condition_variable room_;  // the walk waits for a free slot
  std::condition_variable work_;  // workers wait for a slot to take
  std::condition_variable done_;  // the writer waits for the slot in line
  std::condition_variable turn_;  // a spilling worker waits to be in line
  std::vector<Slot> slots_;
  std::uint64_t head_ = 0;     // slots the walk has filled
  std::uint64_t claimed_ = 0;  // slots workers have taken
  std::uint64_t tail_ = 0;     // slots written out
  bool walk_done_ = false;
  bool stop_ = false;
};

int StatusOf(const Slot& slot) {
  if (slot.missing && slot.error.reason == Reason::NotFound) return kExitFailure;
  if (slot.records.failed || slot.records.truncated) return kExitTrouble;
  return kExitSuccess;
}

// Counts the files the walk will reach, for the progress line only.
class FileCounter {
 public:
  FileCounter(const std::vector<std::string>& arguments, const Options& options, bool enabled) {
    if (!enabled) return;
    thread_ = std::thread([this, &arguments, recurse = options.recurse] {
      try {
        WalkPaths(
            arguments, recurse,
            [this](const std::string&) {
              if (stop_.load(std::memory_order_relaxed)) throw WalkStopped{};
              count_.fetch_add(1, std::memory_order_relaxed);
            },
            [](const std::string&, const OpenError&) {});
      } catch (const WalkStopped&) {
      }
      complete_.store(true, std::memory_order_release);
    });
  }
  ~FileCounter() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
  bool Complete() const { return complete_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::atomic<bool> complete_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void WriteSlot(Slot& slot, Output& output, Progress& progress, int error_fd) {
  output.Write(slot.records.output);
  if (slot.records.diagnostics.empty()) return;
  output.Flush();  // what was listed before the trouble comes first
  progress.Clear();
  WriteAll(error_fd, slot.records.diagnostics);
}

void Count(const FileRecords& records, ProgressCounts& counts) {
  ++counts.files_done;
  counts.archives += records.archive ? 1 : 0;
  counts.entries += records.entries;
  counts.bytes += records.bytes;
}

}  // namespace

unsigned EffectiveJobs(unsigned jobs) {
  if (jobs > 0) return jobs;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&cpus));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

int RunCatalog(const std::vector<std::string>& arguments, const Options& options, const RunSettings& settings) {
  const unsigned jobs = EffectiveJobs(options.jobs);
  Pipeline pipeline(options, 4 * static_cast<std::size_t>(jobs) + 16);
  Output output(settings.output_fd);
  Progress progress(settings.error_fd, settings.progress);
  FileCounter counter(arguments, options, settings.progress);

  if (options.format == Format::Csv) output.Write(CsvHeader());

  std::thread walker([&] {
    try {
      WalkPaths(
          arguments, options.recurse, [&](const std::string& path) { pipeline.Add(path, nullptr); },
          [&](const std::string& path, const OpenError& error) { pipeline.Add(path, &error); });
    } catch (const WalkStopped&) {
    }
    pipeline.EndOfWalk();
  });
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([&] { pipeline.Work(output); });

  int status = kExitSuccess;
  ProgressCounts counts;
  for (bool finished = false; !finished;) {
    if (Slot* slot = pipeline.Next(kProgressTick, finished)) {
      WriteSlot(*slot, output, progress, settings.error_fd);
      status = std::max(status, StatusOf(*slot));
      Count(slot->records, counts);
      pipeline.Release();
      // Seen here only once this thread has written: a worker's own
      // writes happen before its slot is done.
      if (output.Failed()) break;
    }
    counts.files_total = std::max(counter.Count(), counts.files_done);
    counts.total_known = counter.Complete();
    progress.Update(counts);
  }
  if (output.Failed()) pipeline.Stop();
  walker.join();
  for (std::thread& worker : workers) worker.join();
  output.Flush();
  progress.Clear();

  if (output.Failed()) {
    std::string message(kWriteError);
    message += std::strerror(output.Error());
    message += '\n';
    WriteAll(settings.error_fd, message);
    return kExitFailure;
  }
  return status;
}

}  // namespace taloris::catalog
