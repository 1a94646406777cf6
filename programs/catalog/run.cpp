// SPDX-License-Identifier: BSD-2-Clause
// The parallel run. One thread walks the arguments and puts each file into
// a window of slots, numbered in catalogue order; worker threads, each with
// its own lister, take the slots in that order and catalogue them. The
// worker that completes the file next in line writes it out, and every
// completed file behind it, then frees their slots: output leaves in
// catalogue order without a thread of its own to wake for each file. The
// window bounds the files in flight, so memory does not grow with the
// collection; an archive whose records outgrow a slot is written by its
// worker as soon as it is next in line. This thread only draws progress.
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
#include "programs/catalog/run_file.hpp"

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

int StatusOf(const Slot& slot) {
  if (slot.missing && slot.error.reason == Reason::NotFound) return kExitFailure;
  if (slot.records.failed || slot.records.truncated) return kExitTrouble;
  return kExitSuccess;
}

class Pipeline {
 public:
  Pipeline(const Options& options, const RunSettings& settings, std::size_t window)
      : options_(options),
        settings_(settings),
        output_(settings.output_fd),
        progress_(settings.error_fd, settings.progress),
        slots_(window) {}

  Output& Out() { return output_; }

  // The walk's side. When the window is full it waits until half of it is
  // free again, so that it is woken once per half window, not per file.
  void Add(const std::string& path, const OpenError* error) {
    std::unique_lock lock(mutex_);
    if (head_ - tail_ >= slots_.size()) {
      room_.wait(lock, [&] { return stop_ || head_ - tail_ <= slots_.size() / 2; });
    }
    if (stop_) throw WalkStopped{};
    Slot& slot = SlotAt(head_);
    slot.path = path;
    slot.missing = error != nullptr;
    if (error != nullptr) slot.error = *error;
    slot.done = false;
    ++head_;
    if (idle_workers_ > 0) work_.notify_one();
  }

  void EndOfWalk() {
    std::lock_guard lock(mutex_);
    walk_done_ = true;
    work_.notify_all();
    if (Drained()) finished_.notify_all();
  }

  // A worker's loop: claims slots in order until the walk is over.
  void Work() {
    Lister lister(options_.profile);
    for (;;) {
      std::uint64_t number = 0;
      {
        std::unique_lock lock(mutex_);
        ++idle_workers_;
        work_.wait(lock, [&] { return stop_ || claimed_ < head_ || walk_done_; });
        --idle_workers_;
        if (stop_ || claimed_ == head_) return;
        number = claimed_++;
      }
      Slot& slot = SlotAt(number);
      if (slot.missing) {
        slot.records = {};  // rare: its storage need not be kept
        CatalogMissing(slot.path, slot.error, options_, slot.records);
      } else {
        CatalogFileInRun(lister, slot.path, options_, settings_.progress, slot.records,
                         [&](std::string& text) { WriteWhenNext(number, text); });
      }
      std::unique_lock lock(mutex_);
      slot.done = true;
      if (number == tail_ && !writing_) WriteInOrder(lock);
    }
  }

  // This thread's loop: the progress line until every file is written.
  // Returns the exit status of the files.
  int Watch() {
    std::unique_lock lock(mutex_);
    while (!Drained() && !stop_) {
      finished_.wait_for(lock, kProgressTick, [&] { return Drained() || stop_; });
      if (Drained() || stop_ || writing_ || !progress_.Enabled()) continue;
      // The terminal is shared with the diagnostics: the writer's turn.
      writing_ = true;
      const ProgressCounts counts = CountsLocked();
      lock.unlock();
      progress_.Update(counts);
      lock.lock();
      writing_ = false;
      turn_.notify_all();
      if (tail_ < head_ && SlotAt(tail_).done) WriteInOrder(lock);
    }
    return status_;
  }

  void Finish() {
    output_.Flush();
    progress_.Clear();
  }

  void StopAll() {
    stop_ = true;
    room_.notify_all();
    work_.notify_all();
    turn_.notify_all();
    finished_.notify_all();
  }

 private:
  Slot& SlotAt(std::uint64_t number) { return slots_[number % slots_.size()]; }
  bool Drained() const { return walk_done_ && tail_ == head_; }

  ProgressCounts CountsLocked() const {
    ProgressCounts counts = counts_;
    counts.files_total = std::max(files_found_.load(std::memory_order_relaxed), counts.files_done);
    counts.total_known = count_complete_.load(std::memory_order_acquire);
    return counts;
  }

  // Called with the lock held, the slot in line done and nobody writing:
  // takes the writer's turn and writes every done slot in line.
  void WriteInOrder(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    while (!stop_ && tail_ < head_ && SlotAt(tail_).done) {
      Slot& slot = SlotAt(tail_);
      lock.unlock();
      WriteSlot(slot);
      lock.lock();
      status_ = std::max(status_, StatusOf(slot));
      CountFile(slot.records);
      ++tail_;
      if (head_ - tail_ == slots_.size() / 2) room_.notify_one();
      turn_.notify_all();
      if (output_.Failed()) StopAll();
    }
    writing_ = false;
    turn_.notify_all();
    if (Drained() || stop_) finished_.notify_all();
  }

  void WriteSlot(const Slot& slot) {
    output_.Write(slot.records.output);
    if (slot.records.diagnostics.empty()) return;
    output_.Flush();  // what was listed before the trouble comes first
    progress_.Clear();
    WriteAll(settings_.error_fd, slot.records.diagnostics);
  }

  void CountFile(const FileRecords& records) {
    ++counts_.files_done;
    counts_.archives += records.archive ? 1 : 0;
    counts_.entries += records.entries;
    counts_.bytes += records.bytes;
  }

  // A worker's records outgrew their slot: once every file before it is
  // written and nobody else writes, they go out directly.
  void WriteWhenNext(std::uint64_t number, std::string& text) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return stop_ || (tail_ == number && !writing_); });
    if (!stop_) {
      writing_ = true;
      lock.unlock();
      output_.Write(text);
      lock.lock();
      writing_ = false;
      if (output_.Failed()) StopAll();
    }
    text.clear();
  }

  const Options& options_;
  const RunSettings& settings_;
  Output output_;      // written only by the thread whose turn it is
  Progress progress_;  // likewise
  std::mutex mutex_;
  std::condition_variable room_;      // the walk waits for free slots
  std::condition_variable work_;      // workers wait for a slot to take
  std::condition_variable turn_;      // a spilling worker waits to be in line
  std::condition_variable finished_;  // this thread waits for the end
  std::vector<Slot> slots_;
  std::uint64_t head_ = 0;     // slots the walk has filled
  std::uint64_t claimed_ = 0;  // slots workers have taken
  std::uint64_t tail_ = 0;     // slots written out
  unsigned idle_workers_ = 0;
  bool walk_done_ = false;
  bool writing_ = false;  // a thread has the turn to write
  bool stop_ = false;
  int status_ = kExitSuccess;
  ProgressCounts counts_;

 public:
  // The file count of the progress line, from its own walk.
  std::atomic<std::uint64_t> files_found_{0};
  std::atomic<bool> count_complete_{false};
};

// Counts the files the walk will reach, for the progress line only.
class FileCounter {
 public:
  FileCounter(const std::vector<std::string>& arguments, const Options& options, Pipeline& pipeline, bool enabled) {
    if (!enabled) return;
    thread_ = std::thread([this, &arguments, &pipeline, recurse = options.recurse] {
      try {
        WalkPaths(
            arguments, recurse,
            [&](const std::string&) {
              if (stop_.load(std::memory_order_relaxed)) throw WalkStopped{};
              pipeline.files_found_.fetch_add(1, std::memory_order_relaxed);
            },
            [](const std::string&, const OpenError&) {});
      } catch (const WalkStopped&) {
      }
      pipeline.count_complete_.store(true, std::memory_order_release);
    });
  }
  ~FileCounter() { Join(); }
  void Join() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Files in flight. Each holds at most a spill's worth of records (64 KiB),
// so the window bounds memory (16 MiB at 256 files); it is wide enough
// that the walk, refilling half of it at a time, stays ahead of the workers
// even when a busy machine is slow to wake it.
std::size_t WindowFor(unsigned jobs) { return std::max<std::size_t>(256, 16 * static_cast<std::size_t>(jobs)); }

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
  Pipeline pipeline(options, settings, WindowFor(jobs));
  FileCounter counter(arguments, options, pipeline, settings.progress);
  if (options.format == Format::Csv) pipeline.Out().Write(CsvHeader());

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
  for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([&] { pipeline.Work(); });

  const int status = pipeline.Watch();
  walker.join();
  for (std::thread& worker : workers) worker.join();
  counter.Join();
  pipeline.Finish();

  if (pipeline.Out().Failed()) {
    std::string message(kWriteError);
    message += std::strerror(pipeline.Out().Error());
    message += '\n';
    WriteAll(settings.error_fd, message);
    return kExitFailure;
  }
  return status;
}

}  // namespace taloris::catalog
