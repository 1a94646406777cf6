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

#include "catalog/file.hpp"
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
constexpr std::uint64_t kBatch = 64;
// A worker claims up to kClaim files at once, one for each kClaimSpread
// waiting, so that the last files of a walk still go to every worker.
constexpr std::uint64_t kClaim = 4;
constexpr std::uint64_t kClaimSpread = 64;
// How far the walk may run ahead of the workers: on a busy machine a walk
// that waited may take milliseconds to run again, and eight workers go
// through thousands of small files meanwhile.
constexpr std::size_t kFoundAhead = 8192;
// The walk, waiting for room in its list, is woken when this many are left.
constexpr std::uint64_t kRefillAt = kFoundAhead - kFoundAhead / 4;

// Thrown from the walk's callbacks to end it early.
struct WalkStopped {};

// A file in flight: claimed by a worker, not yet delivered.
struct Slot {
  std::string path;
  bool missing = false;   // the walk could not reach the path
  bool argument = false;  // the path is an argument as given
  OpenError error;        // why, when missing
  // Set by its worker without the lock (see Work), cleared once delivered.
  std::atomic<bool> done{false};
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

  // The walk's side. Places of the list the walk knows to be free are
  // filled and handed on in batches, or at once when a worker waits for a
  // file. When the list is full the walk waits until a quarter of it is
  // delivered.
  void Add(const std::string& path, const OpenError* error, bool argument) {
    if (filled_ == reserved_) Publish();
    Found& found = FoundAt(filled_);
    found.path = path;
    found.missing = error != nullptr;
    found.argument = argument;
    if (error != nullptr) found.error = *error;
    ++filled_;
    if (filled_ - head_.load(std::memory_order_relaxed) >= kBatch || idle_workers_.load() > 0) Publish();
  }

  void EndOfWalk() {
    std::lock_guard lock(mutex_);
    head_.store(filled_);
    walk_done_ = true;
    work_.notify_all();
    if (Drained()) finished_.notify_all();
  }

  // A worker's loop: claims files in order until the walk is over, a few
  // at a time while many wait. Claims, and marking a file done, take no
  // lock; only the worker whose file is next in line takes it, to
  // deliver. It marks before it looks at the line, as the deliverer moves
  // the line before it looks at the mark: one of the two sees the other
  // (both sequentially consistent).
  void Work() {
    // The walk has seen every path it hands on to be a regular file.
    Lister lister = ListerAccess::ForWalkedFiles(options_.profile, {.listing_lines = options_.listing_lines});
    lister.SetNameEncoding(options_.names);
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    while (Claim(first, count)) {
      for (std::uint64_t number = first; number < first + count && !stop_.load(); ++number) {
        TakeFound(number);
        Catalogue(lister, number);
        SlotAt(number).done.store(true);
        if (tail_.load() != number) continue;
        std::unique_lock lock(mutex_);
        if (!delivering_) DeliverInOrder(lock);
      }
    }
  }

  // The calling thread's loop: progress until every file is delivered.
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!Drained() && !stop_.load()) {
      finished_.wait_for(lock, kProgressTick, [&] { return Drained() || stop_.load(); });
      if (Drained() || stop_.load() || delivering_ || !options_.progress) continue;
      // Progress takes the same turn as the sinks' deliveries.
      delivering_ = true;
      const ProgressCounts counts = CountsLocked();
      lock.unlock();
      consumer_.Progress(counts);
      lock.lock();
      delivering_ = false;
      turn_.notify_all();
      if (TailDone()) DeliverInOrder(lock);
    }
  }

  void StopAll() {
    stop_.store(true);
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
  bool Drained() const { return walk_done_ && tail_.load() == head_.load(); }
  bool TailDone() {
    const std::uint64_t tail = tail_.load();
    return tail < claimed_.load() && SlotAt(tail).done.load();
  }

  // The next files to catalogue, `count` of them from `first`: handed on
  // by the walk, with a free slot of the window each. False when the run
  // is over.
  bool Claim(std::uint64_t& first, std::uint64_t& count) {
    if (TryClaim(first, count)) return true;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop_.load()) return false;
      // Counted before looking again, so that the walk or the deliverer,
      // which change what is looked at before they count, wake this one.
      const bool files = claimed_.load() < head_.load();
      std::atomic<unsigned>& waiting = files ? waiting_for_slot_ : idle_workers_;
      waiting.fetch_add(1);
      if (TryClaim(first, count)) {
        waiting.fetch_sub(1);
        return true;
      }
      if (walk_done_ && claimed_.load() == head_.load()) {
        waiting.fetch_sub(1);
        return false;
      }
      (files ? free_slot_ : work_).wait(lock);
      waiting.fetch_sub(1);
    }
  }

  // Up to kClaim files while many wait, one when few do, never more than
  // the window has room for.
  bool TryClaim(std::uint64_t& first, std::uint64_t& count) {
    std::uint64_t claimed = claimed_.load();
    for (;;) {
      if (stop_.load()) return false;
      const std::uint64_t handed = head_.load();
      const std::uint64_t free_until = tail_.load() + slots_.size();
      const std::uint64_t until = std::min(handed, free_until);
      if (claimed >= until) return false;
      const std::uint64_t take = std::max<std::uint64_t>(1, std::min({kClaim, (handed - claimed) / kClaimSpread,
                                                                       until - claimed}));
      if (claimed_.compare_exchange_weak(claimed, claimed + take)) {
        first = claimed;
        count = take;
        return true;
      }
    }
  }

  // The claimed file's slot takes the path from the walk's list; swapped,
  // not copied, so that the walk's place keeps a buffer to fill again.
  // The walk fills that place again only once the file is delivered.
  void TakeFound(std::uint64_t number) {
    Slot& slot = SlotAt(number);
    Found& found = FoundAt(number);
    slot.path.swap(found.path);
    slot.missing = found.missing;
    slot.argument = found.argument;
    if (found.missing) slot.error = found.error;
  }

  // A claimed file's records, into its slot's sink.
  void Catalogue(Lister& lister, std::uint64_t number) {
    Slot& slot = SlotAt(number);
    FileSink& sink = *slot.sink;
    sink.Reset();
    const RecordCallback take = [&](const Record& record) {
      if (sink.Take(record) >= kSpillSize) DeliverWhenNext(number, sink);
    };
    slot.summary = slot.missing ? CatalogUnreachable(slot.path, slot.error, slot.argument, take)
                                : CatalogPath(lister, slot.path, options_, take);
  }

  // The walk's: hands the files found so far on to the workers, waking
  // as many waiting ones, and learns how far it may fill, waiting when
  // the list is full.
  void Publish() {
    const std::uint64_t handed = filled_ - head_.load(std::memory_order_relaxed);
    head_.store(filled_);
    if (handed > 0 && idle_workers_.load() > 0) {
      // Taken and let go, so that a worker about to wait either sees the
      // files or is waiting when the notice comes.
      { std::lock_guard lock(mutex_); }
      const std::uint64_t wake = std::min<std::uint64_t>(handed, idle_workers_.load());
      for (std::uint64_t i = 0; i < wake; ++i) work_.notify_one();
    }
    reserved_ = tail_.load() + found_.size();
    if (filled_ < reserved_) return;
    std::unique_lock lock(mutex_);
    walk_waiting_ = true;
    room_.wait(lock, [&] { return stop_.load() || filled_ - tail_.load() <= kRefillAt; });
    walk_waiting_ = false;
    if (stop_.load()) throw WalkStopped{};
    reserved_ = tail_.load() + found_.size();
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
    while (!stop_.load() && TailDone()) {
      Slot& slot = SlotAt(tail_.load());
      lock.unlock();
      const bool go_on = slot.sink->Deliver(true, slot.summary);
      lock.lock();
      Count(slot.summary);
      slot.done.store(false);
      tail_.store(tail_.load() + 1);
      if (waiting_for_slot_.load() > 0) free_slot_.notify_one();
      if (walk_waiting_ && head_.load() - tail_.load() <= kRefillAt) room_.notify_one();
      turn_.notify_all();
      if (!go_on) Stop();
    }
    delivering_ = false;
    turn_.notify_all();
    if (Drained() || stop_.load()) finished_.notify_all();
  }

  void Count(const FileSummary& file) {
    ++counts_.files_done;
    counts_.archives += file.archives;
    counts_.entries += file.entries;
    counts_.bytes += file.bytes;
    ++summary_.files;
    summary_.archives += file.archives;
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
    turn_.wait(lock, [&] { return stop_.load() || (tail_.load() == number && !delivering_); });
    if (stop_.load()) {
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
  std::condition_variable room_;       // the walk waits for room in its list
  std::condition_variable work_;       // workers wait for the walk to hand on files
  std::condition_variable free_slot_;  // workers wait for a slot of the window
  std::condition_variable turn_;       // a spilling worker waits to be in line
  std::condition_variable finished_;   // the calling thread waits for the end
  // The files found and not yet delivered, up to thousands ahead of the
  // window, so that the workers do not wait for a walk that waits to be
  // scheduled again.
  std::vector<Found> found_;
  std::vector<Slot> slots_;  // the files claimed and not yet delivered
  // Files the walk has handed on, workers have claimed, and have been
  // delivered. Only the walk moves head_; claims move claimed_ without
  // the lock; tail_ moves under the lock, in the delivering turn.
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> claimed_{0};
  std::atomic<std::uint64_t> tail_{0};
  // Workers waiting for files and for slots, counted under the lock.
  std::atomic<unsigned> idle_workers_{0};
  std::atomic<unsigned> waiting_for_slot_{0};
  // The walk's own: files filled in, and how far it may fill (those
  // places were delivered when it last looked).
  std::uint64_t filled_ = 0;
  std::uint64_t reserved_ = 0;
  bool walk_waiting_ = false;  // under the lock
  bool walk_done_ = false;     // under the lock
  bool delivering_ = false;    // a thread has the turn to deliver (under the lock)
  std::atomic<bool> stop_{false};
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
  Volume volume;
  FileFacts file;
  bool has_file = false;
  std::uint32_t volume_number = 0;

  void Hold(const Record& record) {
    type = record.type;
    path.assign(record.path);
    inside.assign(record.inside.begin(), record.inside.end());
    if (record.facts != nullptr) facts = *record.facts;
    if (record.entry != nullptr) entry = *record.entry;
    if (record.error != nullptr) error = *record.error;
    missing_argument = record.missing_argument;
    if (record.volume != nullptr) volume = *record.volume;
    has_file = record.file != nullptr;
    if (has_file) file = *record.file;
    volume_number = record.volume_number;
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
    record.volume = type == RecordType::Volume ? &volume : nullptr;
    record.file = has_file ? &file : nullptr;
    record.volume_number = volume_number;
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
