// SPDX-License-Identifier: BSD-2-Clause
// The parallel run. One thread walks the arguments and lists each file it
// finds, numbered in catalogue order, into a ring thousands of files ahead
// of the workers; worker threads, each with its own lister, claim the files
// in that order and catalogue each into a sink of its own. No worker waits
// for another: a finished file is held until every file before it is
// handed on, and whichever thread finishes the file the line waits for
// takes the one turn to hand on, in order, every finished file it finds
// behind it. So a worker that is pre-empted holds up the output, never
// the other workers, as long as the ring has room and the held records
// fit in the run's memory budget. An archive whose records outgrow a sink
// is handed on in pieces by its worker once it is next in line. The
// calling thread only reports progress.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/budget.hpp"
#include "catalog/file.hpp"
#include "library/sources.hpp"
#include "taloris/catalog.hpp"

namespace taloris::catalog {
namespace {

constexpr auto kProgressTick = std::chrono::milliseconds(100);
// A sink that grew by this much since it was last counted is counted in the
// budget, and handed on when its file is next in line.
constexpr std::size_t kSpillSize = 64 * 1024;
constexpr std::string_view kStandardInput = "-";
// The walk hands on at most this many files at a time while the workers
// are busy.
constexpr std::uint64_t kBatch = 64;
// A worker claims up to kClaim files at once, one for each kClaimSpread
// waiting, so that the last files of a walk still go to every worker.
constexpr std::uint64_t kClaim = 4;
constexpr std::uint64_t kClaimSpread = 64;
// Files found and not yet handed on: how far the walk may run ahead of the
// output, and how many finished files may wait behind one that is not.
// On a busy machine a thread that was pre-empted may take milliseconds to
// run again, and eight workers go through thousands of small files
// meanwhile.
constexpr std::size_t kRing = 8192;
// How often a worker ahead of the walk looks again before it sleeps.
constexpr unsigned kSpins = 64;
// The walk, waiting for room in the ring, is woken when this many are left.
constexpr std::uint64_t kRefillAt = kRing - kRing / 4;

// Thrown from the walk's callbacks to end it early.
struct WalkStopped {};

// One file of the walk: its path, then its records as its worker makes
// them. The worker's until `done`, then the delivering turn's.
struct Slot {
  std::string path;
  bool missing = false;   // the walk could not reach the path
  bool argument = false;  // the path is an argument as given
  OpenError error;        // why, when missing
  std::unique_ptr<FileSink> sink;  // made at the slot's first file
  FileSummary summary;
  std::size_t size = 0;     // what the sink holds, by its last Take
  std::size_t counted = 0;  // of which counted in the budget
  std::atomic<bool> done{false};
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
  Pipeline(const Options& options, Consumer& consumer, MemoryBudget& budget)
      : options_(options), consumer_(consumer), budget_(budget), slots_(kRing) {}

  // The walk's side. Places of the ring the walk knows to be free are
  // filled and handed on in batches, or at once when a worker waits for a
  // file. When the ring is full the walk waits until a quarter of it is
  // handed on.
  void Add(const std::string& path, const OpenError* error, bool argument) {
    if (filled_ == reserved_) Publish();
    Slot& slot = SlotAt(filled_);
    slot.path = path;
    slot.missing = error != nullptr;
    slot.argument = argument;
    if (error != nullptr) slot.error = *error;
    ++filled_;
    if (filled_ - head_.load(std::memory_order_relaxed) >= kBatch || idle_workers_.load() > 0 ||
        looking_.load(std::memory_order_relaxed) > 0) {
      Publish();
    }
  }

  void EndOfWalk() {
    std::lock_guard lock(mutex_);
    head_.store(filled_);
    walk_done_.store(true);
    work_.notify_all();
    if (Drained()) finished_.notify_all();
  }

  // A worker's loop: claims files in order until the walk is over, a few
  // at a time while many wait, and catalogues each into its slot. Neither
  // takes a lock. A finished file that the line waits for is handed on
  // (TryDeliver).
  void Work() {
    // The walk has seen every path it hands on to be a regular file.
    SourceLister lister(options_.profile, {.listing_lines = options_.listing_lines}, SourceLister::Files::Walked);
    lister.SetNameEncoding(options_.names);
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    while (Claim(first, count)) {
      for (std::uint64_t number = first; number < first + count && !stop_.load(); ++number) {
        Slot& slot = SlotAt(number);
        Catalogue(lister, slot, options_.first_file_number + number);
        budget_.Take(slot.size - slot.counted);
        slot.counted = slot.size;
        // Marked before the line is looked at, as the deliverer names the
        // slot it waits for before it looks at the mark: one of the two
        // sees the other (both sequentially consistent).
        slot.done.store(true);
        if (waiting_for_.load() == &slot) TryDeliver();
      }
    }
  }

  // The calling thread's loop: progress until every file is handed on.
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!Drained() && !stop_.load()) {
      finished_.wait_for(lock, kProgressTick, [&] { return Drained() || stop_.load(); });
      if (Drained() || stop_.load() || !options_.progress) continue;
      // Progress takes the same turn as the sinks' deliveries; skipped
      // while another thread has it.
      lock.unlock();
      if (!delivering_.exchange(true)) {
        consumer_.Progress(CountsInTurn());
        EndTurn();
      }
      lock.lock();
    }
  }

  void StopAll() {
    stop_.store(true);
    std::lock_guard lock(mutex_);
    walk_room_.notify_all();
    work_.notify_all();
    room_.notify_all();
    turn_.notify_all();
    finished_.notify_all();
  }

  const RunSummary& Summary() const { return summary_; }

  // The file count of the progress line, from its own walk.
  std::atomic<std::uint64_t> files_found_{0};
  std::atomic<bool> count_complete_{false};

 private:
  Slot& SlotAt(std::uint64_t number) { return slots_[number % slots_.size()]; }
  bool Drained() const { return walk_done_.load() && tail_.load() == head_.load(); }

  // The next files to catalogue, `count` of them from `first`: handed on
  // by the walk, in the ring's room and the budget. False when the run is
  // over.
  bool Claim(std::uint64_t& first, std::uint64_t& count) {
    // A worker ahead of the walk looks again a few times before it sleeps:
    // the walk hands on a file every microsecond or so, and each sleep
    // costs a wake.
    // The walk hands on at once while some look.
    looking_.fetch_add(1);
    bool claimed = false;
    for (unsigned spin = 0; spin < kSpins && !claimed; ++spin) {
      claimed = TryClaim(first, count);
      if (claimed || stop_.load() || walk_done_.load() || claimed_.load() < head_.load()) break;
      std::this_thread::yield();
    }
    looking_.fetch_sub(1);
    if (claimed || TryClaim(first, count)) return true;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop_.load()) return false;
      // Counted before looking again, so that the walk or the deliverer,
      // which change what is looked at before they count, wake this one.
      const bool files = claimed_.load() < head_.load();
      std::atomic<unsigned>& waiting = files ? waiting_for_room_ : idle_workers_;
      waiting.fetch_add(1);
      if (TryClaim(first, count)) {
        waiting.fetch_sub(1);
        WakeAnother();
        return true;
      }
      if (walk_done_.load() && claimed_.load() == head_.load()) {
        waiting.fetch_sub(1);
        return false;
      }
      (files ? room_ : work_).wait(lock);
      waiting.fetch_sub(1);
      if (!files) wake_pending_.store(false);
    }
  }

  // Under the lock, a worker that found files: one more idle worker is
  // woken while files are left, so that the walk wakes one at a time.
  void WakeAnother() {
    if (claimed_.load() < head_.load() && idle_workers_.load() > 0 && !wake_pending_.exchange(true)) {
      work_.notify_one();
    }
  }

  // Up to kClaim files while many wait, one when few do, never more than
  // the ring has room for, none while the held records fill the budget.
  bool TryClaim(std::uint64_t& first, std::uint64_t& count) {
    std::uint64_t claimed = claimed_.load();
    for (;;) {
      if (stop_.load()) return false;
      const std::uint64_t handed = head_.load();
      const std::uint64_t until = std::min<std::uint64_t>(handed, tail_.load() + slots_.size());
      if (claimed >= until) return false;
      if (claimed != tail_.load() && !budget_.Fits()) return false;
      const std::uint64_t take = std::max<std::uint64_t>(1, std::min({kClaim, (handed - claimed) / kClaimSpread,
                                                                       until - claimed}));
      if (claimed_.compare_exchange_weak(claimed, claimed + take)) {
        first = claimed;
        count = take;
        return true;
      }
    }
  }

  // A claimed file's records, into its slot's sink.
  // `number`: the file's place in the run, from 1.
  void Catalogue(SourceLister& lister, Slot& slot, std::uint64_t number) {
    if (!slot.sink) slot.sink = consumer_.NewSink();
    FileSink& sink = *slot.sink;
    sink.Reset();
    slot.size = 0;
    slot.counted = 0;
    const RecordCallback take = [&](const Record& record) {
      slot.size = sink.Take(record);
      if (slot.size >= slot.counted + kSpillSize) Grown(slot);
    };
    if (!slot.missing && options_.filter != nullptr && !options_.filter->Wanted(slot.path)) {
      slot.summary = {};
      return;
    }
    slot.summary = slot.missing ? CatalogUnreachable(slot.path, slot.error, slot.argument, take)
                                : CatalogPath(lister, slot.path, options_, take, &budget_, number);
  }

  // A sink in the making grew by a spill's worth: counted in the budget,
  // and handed on at once when the line waits for it. Past the budget its
  // worker waits for its turn.
  void Grown(Slot& slot) {
    budget_.Take(slot.size - slot.counted);
    slot.counted = slot.size;
    if (HandOnPart(slot) || budget_.Fits()) return;
    {
      std::unique_lock lock(mutex_);
      waiting_for_turn_.fetch_add(1);
      turn_.wait(lock, [&] { return stop_.load() || waiting_for_.load() == &slot; });
      waiting_for_turn_.fetch_sub(1);
    }
    // The turn may still be with the thread that moved the line on.
    while (!stop_.load() && !HandOnPart(slot)) std::this_thread::yield();
  }

  // What a slot in the making holds, handed on when the line waits for it
  // and the turn is free.
  bool HandOnPart(Slot& slot) {
    if (waiting_for_.load() != &slot || delivering_.exchange(true)) return false;
    const bool go_on = slot.sink->Deliver(false, {});
    budget_.Give(slot.counted);
    slot.counted = 0;
    slot.size = 0;
    if (!go_on) Stop();
    EndTurn();
    return true;
  }

  // Takes the turn, if free, and hands on every finished file in line.
  // Whoever ends a turn looks once more at the slot the line waits for,
  // so that a file finished meanwhile is not left waiting.
  void TryDeliver() {
    while (!stop_.load() && !delivering_.exchange(true)) {
      DeliverInOrder();
      delivering_.store(false);
      if (!waiting_for_.load()->done.load()) return;
    }
  }

  void EndTurn() {
    delivering_.store(false);
    if (waiting_for_.load()->done.load()) TryDeliver();
  }

  // In the turn: hands on the slots in line while they are done, and names
  // the one it stops at, before it looks at its mark (see Work).
  void DeliverInOrder() {
    for (;;) {
      Slot& slot = SlotAt(tail_.load());
      SetWaitingFor(slot);
      if (stop_.load() || !slot.done.load()) return;
      const bool go_on = slot.sink->Deliver(true, slot.summary);
      budget_.Give(slot.counted);
      slot.counted = 0;
      Count(slot.summary);
      slot.done.store(false);
      tail_.store(tail_.load() + 1);
      if (!go_on) {
        Stop();
        return;
      }
      FreedSlot();
    }
  }

  void SetWaitingFor(Slot& slot) {
    if (waiting_for_.exchange(&slot) == &slot) return;
    if (waiting_for_turn_.load() > 0) {
      std::lock_guard lock(mutex_);
      turn_.notify_all();
    }
  }

  // A slot handed on: room for the walk, for a claim, and for the budget.
  void FreedSlot() {
    const bool walk = walk_waiting_.load() && head_.load() - tail_.load() <= kRefillAt;
    const bool claim = waiting_for_room_.load() > 0;
    const bool drained = Drained();
    if (!walk && !claim && !drained) return;
    std::lock_guard lock(mutex_);
    if (walk) walk_room_.notify_one();
    if (claim) room_.notify_all();
    if (drained) finished_.notify_all();
  }

  // The walk's: hands the files found so far on to the workers, waking
  // as many waiting ones, and learns how far it may fill, waiting when
  // the ring is full.
  void Publish() {
    const std::uint64_t handed = filled_ - head_.load(std::memory_order_relaxed);
    head_.store(filled_);
    // One idle worker is woken at a time (it wakes the next, WakeAnother):
    // a wake costs more than the file it is for.
    if (handed > 0 && idle_workers_.load() > 0 && !wake_pending_.exchange(true)) {
      // Under the lock, so that a worker about to wait either sees the
      // files or is waiting when the notice comes; the count there is of
      // the workers waiting.
      std::lock_guard lock(mutex_);
      if (idle_workers_.load() > 0) {
        work_.notify_one();
      } else {
        wake_pending_.store(false);
      }
    }
    reserved_ = tail_.load() + slots_.size();
    if (filled_ < reserved_) return;
    std::unique_lock lock(mutex_);
    walk_waiting_.store(true);
    walk_room_.wait(lock, [&] { return stop_.load() || filled_ - tail_.load() <= kRefillAt; });
    walk_waiting_.store(false);
    if (stop_.load()) throw WalkStopped{};
    reserved_ = tail_.load() + slots_.size();
  }

  // In the turn, as the counts change only there.
  ProgressCounts CountsInTurn() const {
    ProgressCounts counts = counts_;
    counts.files_total = std::max(files_found_.load(std::memory_order_relaxed), counts.files_done);
    counts.total_known = count_complete_.load(std::memory_order_acquire);
    return counts;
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
    summary_.data.Add(file.data);
  }

  void Stop() {
    summary_.stopped = true;
    StopAll();
  }

  const Options& options_;
  Consumer& consumer_;
  MemoryBudget& budget_;
  // For the waits only: nothing the workers or the turn share is under it.
  std::mutex mutex_;
  std::condition_variable walk_room_;  // the walk waits for room in the ring
  std::condition_variable work_;       // workers wait for the walk to hand on files
  std::condition_variable room_;       // workers wait for room in the ring or the budget
  std::condition_variable turn_;       // a worker past the budget waits for its file's turn
  std::condition_variable finished_;   // the calling thread waits for the end
  std::vector<Slot> slots_;
  // Files the walk has handed on, workers have claimed, and have been
  // handed on to the consumer. Only the walk moves head_; claims move
  // claimed_ by compare-and-swap; tail_ moves in the delivering turn.
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> claimed_{0};
  std::atomic<std::uint64_t> tail_{0};
  // The one turn to hand on (Deliver, Progress), taken by exchange.
  std::atomic<bool> delivering_{false};
  // The slot the line waits for.
  std::atomic<Slot*> waiting_for_{&slots_[0]};
  // Threads waiting, counted under the lock before they look once more.
  std::atomic<unsigned> idle_workers_{0};
  std::atomic<unsigned> looking_{0};  // workers looking again before they sleep
  std::atomic<unsigned> waiting_for_room_{0};
  std::atomic<unsigned> waiting_for_turn_{0};
  // A worker was woken for files and has not yet woken.
  std::atomic<bool> wake_pending_{false};
  // The walk's own: files filled in, and how far it may fill (those
  // places were handed on when it last looked).
  std::uint64_t filled_ = 0;
  std::uint64_t reserved_ = 0;
  std::atomic<bool> walk_waiting_{false};
  std::atomic<bool> walk_done_{false};
  std::atomic<bool> stop_{false};
  // The delivering turn's.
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
  std::uint64_t archive_id = 0;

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
    archive_id = record.archive_id;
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
    record.archive_id = archive_id;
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
  static constexpr std::size_t kKeptRecords = 16;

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
    bool Deliver(bool complete, const FileSummary&) override {
      bool go_on = true;
      for (std::size_t i = 0; i < used_ && go_on; ++i) go_on = record_(held_[i].View());
      Reset();
      // The run keeps thousands of sinks: one keeps the storage of a few
      // records, not of the largest file it ever held.
      if (complete && held_.size() > kKeptRecords) {
        held_.resize(kKeptRecords);
        held_.shrink_to_fit();
      }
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
  MemoryBudget budget(options.max_memory);
  Pipeline pipeline(options, consumer, budget);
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
