// SPDX-License-Identifier: BSD-2-Clause
// The parallel run. One thread walks the arguments and lists each file it
// finds, numbered in catalogue order, up to thousands ahead of the
// workers; worker threads, each with its own lister, claim the files in
// that order, each into a slot of a window, and catalogue them into the
// slot's sink. The worker that completes the file next in line delivers
// it, and every completed file behind it, then frees their slots: records
// leave in catalogue order without a thread of its own to wake for each
// file. The window bounds the files in flight, so memory does not grow
// with the collection; an archive whose records outgrow a sink is
// delivered by its worker as soon as it is next in line. The calling
// thread only reports progress.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/catalog_file.hpp"
#include "library/source_open.hpp"
#include "taloris/catalog.hpp"

namespace taloris::catalog {
namespace {

constexpr auto kProgressTick = std::chrono::milliseconds(100);
// A sink holding more than this is handed on before its file is done.
constexpr std::size_t kSpillSize = 64 * 1024;
constexpr std::string_view kStandardInput = "-";
// The walk hands on at most this many files at a time while the workers
// are busy.
constexpr std::uint64_t kBatch = 16;
// How far the walk may run ahead of the workers: on a busy machine a walk
// that waited may take milliseconds to run again, and eight workers go
// through thousands of small files meanwhile.
constexpr std::size_t kFoundAhead = 8192;

// Thrown from the walk's callbacks to end it early.
struct WalkStopped {};

// A file in flight: claimed by a worker, not yet delivered.
struct Slot {
  std::string path;
  bool missing = false;   // the walk could not reach the path
  bool argument = false;  // the path is an argument as given
  OpenError error;        // why, when missing
  bool done = false;
  FileSummary summary;
  std::unique_ptr<FileSink> sink;
};

// The arguments in order, with "-" as a file of its own when standard
// input is read.
void WalkArguments(const std::vector<std::string>& arguments, const Options& options,
                   const std::function<void(const std::string& path)>& file,
                   const std::function<void(const std::string& path, const OpenError& error, bool argument)>& missing) {
  if (!options.standard_input) {
    WalkPaths(arguments, options.recurse, file, missing);
    return;
  }
  std::vector<std::string> one(1);
  for (const std::string& argument : arguments) {
    if (argument == kStandardInput) {
      file(argument);
      continue;
    }
    one[0] = argument;
    WalkPaths(one, options.recurse, file, missing);
  }
}

class Pipeline {
 public:
  Pipeline(const Options& options, Consumer& consumer, std::size_t window)
      : options_(options), consumer_(consumer), found_(kFoundAhead), slots_(window) {
    for (Slot& slot : slots_) slot.sink = consumer.NewSink();
  }

  // The walk's side. Places the walk knows to be free are filled without
  // the lock and handed on in batches, or at once when a worker waits for
  // one. When it is as far ahead of the workers as the list holds, the
  // walk waits until they have taken a quarter of it.
  void Add(const std::string& path, const OpenError* error, bool argument) {
    if (filled_ == reserved_) Publish();
    Found& found = FoundAt(filled_);
    found.path = path;
    found.missing = error != nullptr;
    found.argument = argument;
    if (error != nullptr) found.error = *error;
    ++filled_;
    if (filled_ - head_seen_ >= kBatch || idle_workers_.load(std::memory_order_relaxed) > 0) Publish();
  }

  void EndOfWalk() {
    std::lock_guard lock(mutex_);
    head_ = filled_;
    walk_done_ = true;
    work_.notify_all();
    if (Drained()) finished_.notify_all();
  }

  // A worker's loop: claims files in order until the walk is over. The
  // lock is taken once a file: to note the last file done (and deliver
  // it when it is next in line) and to claim the next.
  void Work() {
    // The walk has seen every path it hands on to be a regular file.
    Lister lister = ListerAccess::ForWalkedFiles(options_.profile, {.listing_lines = options_.listing_lines});
    lister.SetNameEncoding(options_.names);
    std::unique_lock lock(mutex_);
    for (;;) {
      WaitForClaim(lock);
      if (stop_ || claimed_ == head_) return;
      const std::uint64_t number = claimed_++;
      Slot& slot = SlotAt(number);
      Found& found = FoundAt(number);
      // Swapped, not copied: the walk's place keeps a buffer to fill again.
      slot.path.swap(found.path);
      slot.missing = found.missing;
      slot.argument = found.argument;
      if (found.missing) slot.error = found.error;
      slot.done = false;
      if (head_ - claimed_ == kFoundAhead - kFoundAhead / 4) room_.notify_one();
      lock.unlock();
      FileSink& sink = *slot.sink;
      sink.Reset();
      const RecordCallback take = [&](const Record& record) {
        if (sink.Take(record) >= kSpillSize) DeliverWhenNext(number, sink);
      };
      slot.summary = slot.missing ? CatalogUnreachable(slot.path, slot.error, slot.argument, take)
                                  : CatalogPath(lister, slot.path, options_, take);
      lock.lock();
      slot.done = true;
      if (number == tail_ && !delivering_) DeliverInOrder(lock);
    }
  }

  // The calling thread's loop: progress until every file is delivered.
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!Drained() && !stop_) {
      finished_.wait_for(lock, kProgressTick, [&] { return Drained() || stop_; });
      if (Drained() || stop_ || delivering_ || !options_.progress) continue;
      // Progress takes the same turn as the sinks' deliveries.
      delivering_ = true;
      const ProgressCounts counts = CountsLocked();
      lock.unlock();
      consumer_.Progress(counts);
      lock.lock();
      delivering_ = false;
      turn_.notify_all();
      if (tail_ < claimed_ && SlotAt(tail_).done) DeliverInOrder(lock);
    }
  }

  void StopAll() {
    stop_ = true;
    room_.notify_all();
    work_.notify_all();
    free_slot_.notify_all();
    turn_.notify_all();
    finished_.notify_all();
  }

  const RunSummary& Summary() const { return summary_; }

  // The file count of the progress line, from its own walk.
  std::atomic<std::uint64_t> files_found_{0};
  std::atomic<bool> count_complete_{false};

 private:
  // A file the walk found, waiting for a worker.
  struct Found {
    std::string path;
    bool missing = false;   // the walk could not reach the path
    bool argument = false;  // the path is an argument as given
    OpenError error;        // why, when missing
  };

  Found& FoundAt(std::uint64_t number) { return found_[number % found_.size()]; }
  Slot& SlotAt(std::uint64_t number) { return slots_[number % slots_.size()]; }
  bool Drained() const { return walk_done_ && tail_ == head_; }

  // Until the next file may be claimed: the walk has handed it on and its
  // slot of the window is free. Or until the run is over.
  void WaitForClaim(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (stop_ || (walk_done_ && claimed_ == head_)) return;
      if (claimed_ == head_) {
        idle_workers_.fetch_add(1, std::memory_order_relaxed);
        work_.wait(lock);
        idle_workers_.fetch_sub(1, std::memory_order_relaxed);
      } else if (claimed_ - tail_ >= slots_.size()) {
        ++waiting_for_slot_;
        free_slot_.wait(lock);
        --waiting_for_slot_;
      } else {
        return;
      }
    }
  }

  // The walk's: hands the files found so far on to the workers, waiting
  // for room when the list is full, and learns how far it may fill.
  void Publish() {
    std::unique_lock lock(mutex_);
    std::uint64_t handed = filled_ - head_;
    head_ = filled_;
    head_seen_ = filled_;
    if (head_ - claimed_ >= found_.size()) {
      if (handed > 0) work_.notify_all();
      handed = 0;
      room_.wait(lock, [&] { return stop_ || head_ - claimed_ <= found_.size() - found_.size() / 4; });
    }
    if (stop_) throw WalkStopped{};
    reserved_ = claimed_ + found_.size();
    // One waiting worker woken for each file handed on.
    const std::uint64_t wake = std::min<std::uint64_t>(handed, idle_workers_.load(std::memory_order_relaxed));
    lock.unlock();
    for (std::uint64_t i = 0; i < wake; ++i) work_.notify_one();
  }

  ProgressCounts CountsLocked() const {
    ProgressCounts counts = counts_;
    counts.files_total = std::max(files_found_.load(std::memory_order_relaxed), counts.files_done);
    counts.total_known = count_complete_.load(std::memory_order_acquire);
    return counts;
  }

  // Called with the lock held, the slot in line done and nobody
  // delivering: takes the turn and delivers every done slot in line.
  void DeliverInOrder(std::unique_lock<std::mutex>& lock) {
    delivering_ = true;
    while (!stop_ && tail_ < claimed_ && SlotAt(tail_).done) {
      Slot& slot = SlotAt(tail_);
      lock.unlock();
      const bool go_on = slot.sink->Deliver(true, slot.summary);
      lock.lock();
      Count(slot.summary);
      slot.done = false;
      ++tail_;
      if (waiting_for_slot_ > 0) free_slot_.notify_one();
      turn_.notify_all();
      if (!go_on) Stop();
    }
    delivering_ = false;
    turn_.notify_all();
    if (Drained() || stop_) finished_.notify_all();
  }

  void Count(const FileSummary& file) {
    ++counts_.files_done;
    counts_.archives += file.archive ? 1 : 0;
    counts_.entries += file.entries;
    counts_.bytes += file.bytes;
    ++summary_.files;
    summary_.archives += file.archive ? 1 : 0;
    summary_.entries += file.entries;
    summary_.truncated += file.truncated ? 1 : 0;
    summary_.failed += file.failed ? 1 : 0;
    summary_.missing_arguments += file.missing_argument ? 1 : 0;
  }

  void Stop() {
    summary_.stopped = true;
    StopAll();
  }

  // A worker's sink outgrew the spill size: once every file before it is
  // delivered and nobody else delivers, it is handed on directly.
  void DeliverWhenNext(std::uint64_t number, FileSink& sink) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return stop_ || (tail_ == number && !delivering_); });
    if (stop_) {
      sink.Reset();
      return;
    }
    delivering_ = true;
    lock.unlock();
    const bool go_on = sink.Deliver(false, {});
    lock.lock();
    delivering_ = false;
    if (!go_on) Stop();
  }

  const Options& options_;
  Consumer& consumer_;
  std::mutex mutex_;
  std::condition_variable room_;      // the walk waits for room in the files found
  std::condition_variable work_;      // workers wait for a slot to take
  std::condition_variable turn_;      // a spilling worker waits to be in line
  std::condition_variable finished_;  // the calling thread waits for the end
  std::condition_variable free_slot_;  // workers wait for a slot of the window
  // The files found and not yet claimed, ahead of the window, so that the
  // workers do not wait for a walk that waits to be scheduled again.
  std::vector<Found> found_;
  std::vector<Slot> slots_;   // the files claimed and not yet delivered
  std::uint64_t head_ = 0;     // files the walk has handed on
  std::uint64_t claimed_ = 0;  // files workers have taken
  std::uint64_t tail_ = 0;     // files delivered
  unsigned waiting_for_slot_ = 0;
  // Changed under the lock; the walk reads it without, to hand on what it
  // has as soon as a worker waits for a file.
  std::atomic<unsigned> idle_workers_{0};
  // The walk's own: files filled in, head_ when it last looked, and how
  // far it may fill (those places were free when it last looked).
  std::uint64_t filled_ = 0;
  std::uint64_t head_seen_ = 0;
  std::uint64_t reserved_ = 0;
  bool walk_done_ = false;
  bool delivering_ = false;  // a thread has the turn to deliver
  bool stop_ = false;
  ProgressCounts counts_;
  RunSummary summary_;
};

// Counts the files the walk will reach, for progress only.
class FileCounter {
 public:
  FileCounter(const std::vector<std::string>& arguments, const Options& options, Pipeline& pipeline) {
    if (!options.progress) return;
    thread_ = std::thread([this, &arguments, &options, &pipeline] {
      try {
        WalkArguments(
            arguments, options,
            [&](const std::string&) {
              if (stop_.load(std::memory_order_relaxed)) throw WalkStopped{};
              pipeline.files_found_.fetch_add(1, std::memory_order_relaxed);
            },
            [](const std::string&, const OpenError&, bool) {});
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

// Files in flight. Each sink holds at most a spill's worth of records
// (64 KiB), so the window bounds memory (16 MiB at 256 files); the files
// found ahead of it are paths only.
std::size_t WindowFor(unsigned jobs) { return std::max<std::size_t>(256, 16 * static_cast<std::size_t>(jobs)); }

// A record with everything it points at held in its own storage, which is
// kept from file to file.
struct HeldRecord {
  RecordType type = RecordType::File;
  std::string path;
  std::vector<Step> inside;
  ArchiveFacts facts;
  Entry entry;
  OpenError error;
  bool missing_argument = false;

  void Hold(const Record& record) {
    type = record.type;
    path.assign(record.path);
    inside.assign(record.inside.begin(), record.inside.end());
    if (record.facts != nullptr) facts = *record.facts;
    if (record.entry != nullptr) entry = *record.entry;
    if (record.error != nullptr) error = *record.error;
    missing_argument = record.missing_argument;
  }

  Record View() const {
    Record record;
    record.type = type;
    record.path = path;
    record.inside = inside;
    const bool archive = type == RecordType::Archive || type == RecordType::Entry;
    record.facts = archive ? &facts : nullptr;
    record.entry = type == RecordType::Entry ? &entry : nullptr;
    record.error = type == RecordType::Error || type == RecordType::Unopened ? &error : nullptr;
    record.missing_argument = missing_argument;
    return record;
  }

  std::size_t Size() const {
    std::size_t size = sizeof *this + path.size();
    for (const Step& step : inside) size += step.kind.size() + step.name.size() + step.text.size();
    if (type == RecordType::Entry) size += entry.name.size() + entry.method.size() + entry.listing_line.size();
    return size;
  }
};

// The function form of Run: each sink holds copies of its file's records.
class CallbackConsumer final : public Consumer {
 public:
  explicit CallbackConsumer(const std::function<bool(const Record&)>& record) : record_(record) {}

  class Sink final : public FileSink {
   public:
    explicit Sink(const std::function<bool(const Record&)>& record) : record_(record) {}
    void Reset() override {
      used_ = 0;
      size_ = 0;
    }
    std::size_t Take(const Record& record) override {
      if (used_ == held_.size()) held_.emplace_back();
      held_[used_].Hold(record);
      size_ += held_[used_].Size();
      ++used_;
      return size_;
    }
    bool Deliver(bool, const FileSummary&) override {
      bool go_on = true;
      for (std::size_t i = 0; i < used_ && go_on; ++i) go_on = record_(held_[i].View());
      Reset();
      return go_on;
    }

   private:
    const std::function<bool(const Record&)>& record_;
    std::vector<HeldRecord> held_;  // the first used_ are this file's
    std::size_t used_ = 0;
    std::size_t size_ = 0;
  };

  std::unique_ptr<FileSink> NewSink() override { return std::make_unique<Sink>(record_); }

 private:
  const std::function<bool(const Record&)>& record_;
};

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

RunSummary Run(const std::vector<std::string>& arguments, const Options& options, Consumer& consumer) {
  const unsigned jobs = EffectiveJobs(options.jobs);
  Pipeline pipeline(options, consumer, WindowFor(jobs));
  FileCounter counter(arguments, options, pipeline);

  std::thread walker([&] {
    try {
      WalkArguments(
          arguments, options, [&](const std::string& path) { pipeline.Add(path, nullptr, false); },
          [&](const std::string& path, const OpenError& error, bool argument) {
            pipeline.Add(path, &error, argument);
          });
    } catch (const WalkStopped&) {
    }
    pipeline.EndOfWalk();
  });
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([&] { pipeline.Work(); });

  pipeline.Watch();
  walker.join();
  for (std::thread& worker : workers) worker.join();
  counter.Join();
  return pipeline.Summary();
}

RunSummary Run(const std::vector<std::string>& arguments, const Options& options,
               const std::function<bool(const Record& record)>& record) {
  CallbackConsumer consumer(record);
  return Run(arguments, options, consumer);
}

}  // namespace taloris::catalog
