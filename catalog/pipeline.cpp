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
#include <deque>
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
// A piece keeps the storage of this many held records from use to use.
constexpr std::size_t kKeptHeld = 16;

// Thrown from the walk's callbacks to end it early.
struct WalkStopped {};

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

// A piece of the catalogue in its order: records made into a sink by one
// worker, then the pieces inside it, in order (the files of an image, the
// members of an archive looked into, and its worker's records between
// them), any of which another worker may make. Its worker's until `done`,
// then the delivering turn's.
struct Piece {
  std::unique_ptr<FileSink> sink;  // made at the piece's first use
  FileSummary summary;
  std::size_t size = 0;     // what the sink holds, by its last Take
  std::size_t counted = 0;  // of which counted in the budget
  std::atomic<bool> done{false};
  Piece* inner = nullptr;  // the first piece inside it, set before done
  Piece* next = nullptr;   // the next piece inside the same one
  Piece* outer = nullptr;  // the one it is inside; null for a file of the walk
  InnerWork work;          // a piece inside: what to catalogue, if anything
  bool has_work = false;
  // Work inside a file holds its records as they are, to be given to its
  // sink in turn: its archives' ids count on from those before it, which
  // other workers make meanwhile.
  std::vector<HeldRecord> held;
  std::size_t held_count = 0;
  // Its maker gave up (InnerWorkers::Abandon): the file is made again.
  bool abandoned = false;
  std::uint64_t records = 0;  // the records made into its sink, not yet handed on
  // The turn's: its sink handed on, and the piece inside it to hand on next.
  bool handed = false;
  Piece* cursor = nullptr;
};

// One file of the walk: its path, then its records.
struct Slot : Piece {
  std::string path;
  bool missing = false;   // the walk could not reach the path
  bool argument = false;  // the path is an argument as given
  OpenError error;        // why, when missing
  std::uint64_t number = 0;  // its place in the run, from 1
};

// What a piece's summary adds to the one it is inside.
void AddInner(FileSummary& outer, const FileSummary& inner) {
  outer.truncated = outer.truncated || inner.truncated;
  outer.failed = outer.failed || inner.failed;
  outer.entries += inner.entries;
  outer.archives += inner.archives;
  outer.data.Add(inner.data);
}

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
  Pipeline(const Options& options, Consumer& consumer, MemoryBudget& budget, unsigned jobs)
      : options_(options), consumer_(consumer), budget_(budget), jobs_(jobs), slots_(kRing) {}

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
    Claimed claimed;
    while (Claim(claimed)) {
      if (claimed.inner != nullptr) {
        Catalogue(lister, *claimed.inner);
        continue;
      }
      for (std::uint64_t number = claimed.first; number < claimed.first + claimed.count && !stop_.load(); ++number) {
        Slot& slot = SlotAt(number);
        slot.number = options_.first_file_number + number;
        Catalogue(lister, slot);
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

  // What a worker does next: a piece found inside a file, or `count` files
  // of the walk from `first`.
  struct Claimed {
    Piece* inner = nullptr;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
  };

  // The next work: a piece inside a file first, as it comes before every
  // file not yet claimed; else files handed on by the walk, in the ring's
  // room and the budget. False when the run is over.
  bool Claim(Claimed& claimed) {
    // A worker ahead of the walk looks again a few times before it sleeps:
    // the walk hands on a file every microsecond or so, and each sleep
    // costs a wake. The walk hands on at once while some look.
    looking_.fetch_add(1);
    bool found = false;
    for (unsigned spin = 0; spin < kSpins && !found; ++spin) {
      found = TryClaim(claimed);
      if (found || stop_.load() || walk_done_.load() || claimed_.load() < head_.load()) break;
      std::this_thread::yield();
    }
    looking_.fetch_sub(1);
    if (found || TryClaim(claimed)) return true;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop_.load()) return false;
      // Counted before looking again, so that the walk or the deliverer,
      // which change what is looked at before they count, wake this one.
      const bool files = claimed_.load() < head_.load();
      std::atomic<unsigned>& waiting = files ? waiting_for_room_ : idle_workers_;
      waiting.fetch_add(1);
      if (TryClaim(claimed)) {
        waiting.fetch_sub(1);
        WakeAnother();
        return true;
      }
      if (Drained()) {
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

  bool TryClaim(Claimed& claimed) {
    claimed.inner = TakeInner();
    return claimed.inner != nullptr || TryClaim(claimed.first, claimed.count);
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

  // A piece's records as its worker makes them: into the piece's own sink
  // until it hands work on, then into pieces of its own between the
  // pieces of that work. Gives the work to other workers (InnerWorkers).
  class Making final : public InnerWorkers {
   public:
    Making(Pipeline& pipeline, Piece& top) : pipeline_(pipeline), top_(top) { Begin(top); }

    void Take(const Record& record) {
      Piece& piece = Current();
      if (piece.has_work) {
        if (piece.held_count == piece.held.size()) piece.held.emplace_back();
        HeldRecord& held = piece.held[piece.held_count++];
        held.Hold(record);
        piece.size += held.Size();
      } else {
        piece.size = piece.sink->Take(record);
      }
      ++piece.records;
      // Only the top, before any work inside it, can be next in line
      // while it is made.
      if (piece.size >= piece.counted + kSpillSize) pipeline_.Grown(piece, &piece == &top_ && top_.inner == nullptr);
    }

    // Nothing is given up while all of the file is made here, in order.
    bool Abandon() override {
      if (top_.outer == nullptr && top_.inner == nullptr) return false;
      Current().abandoned = true;
      return true;
    }

    void Hand(InnerWork&& work) override {
      Piece& piece = *pipeline_.NewPiece(top_);
      piece.work = std::move(work);
      piece.has_work = true;
      Link(piece);
      Close();
      pipeline_.Queue(piece);
    }

    // Marks the pieces made here done, the top last, and hands them on if
    // the line waits for the top.
    void Finish() {
      Close();
      pipeline_.Done(top_);
    }

   private:
    // Where records go now: a piece of the maker's own after work handed on.
    Piece& Current() {
      if (current_ == nullptr) {
        current_ = pipeline_.NewPiece(top_);
        Link(*current_);
        Begin(*current_);
      }
      return *current_;
    }
    void Begin(Piece& piece) {
      if (!piece.sink) piece.sink = pipeline_.consumer_.NewSink();
      piece.sink->Reset();
      piece.size = 0;
      piece.counted = 0;
      piece.records = 0;
      piece.held_count = 0;
    }
    void Link(Piece& piece) {
      *link_ = &piece;
      link_ = &piece.next;
    }
    // The piece written so far is complete; the line cannot reach it
    // before the top is done.
    void Close() {
      if (current_ != nullptr && current_ != &top_) pipeline_.Done(*current_);
      current_ = nullptr;
    }

    Pipeline& pipeline_;
    Piece& top_;
    Piece* current_ = &top_;
    Piece** link_ = &top_.inner;
  };

  // A claimed piece's records: a file of the walk, or work found inside one.
  void Catalogue(SourceLister& lister, Piece& piece) {
    Making making(*this, piece);
    const RecordCallback take = [&](const Record& record) { making.Take(record); };
    if (piece.has_work) {
      SourceCataloguer cataloguer(lister, options_, piece.work.host, take, piece.summary, &budget_);
      cataloguer.HandInnerWorkTo(&making);
      cataloguer.CatalogInner(piece.work);
    } else {
      Slot& slot = static_cast<Slot&>(piece);
      if (!slot.missing && options_.filter != nullptr && !options_.filter->Wanted(slot.path)) {
        slot.summary = {};
      } else {
        slot.summary = slot.missing ? CatalogUnreachable(slot.path, slot.error, slot.argument, take)
                                    : CatalogPath(lister, slot.path, options_, take, &budget_, slot.number,
                                                  ShareWork() ? &making : nullptr);
      }
    }
    making.Finish();
  }

  // A piece made: counted in the budget, and handed on when the line waits
  // for it. Marked before the line is looked at, as the deliverer names
  // the piece it waits for before it looks at the mark: one of the two
  // sees the other (both sequentially consistent).
  void Done(Piece& piece) {
    budget_.Take(piece.size - piece.counted);
    piece.counted = piece.size;
    piece.done.store(true);
    if (waiting_for_.load() == &piece) TryDeliver();
  }

  // Whether work inside a file goes to other workers: there are others,
  // and records can be held as they are until their turn (HeldRecord),
  // which a listing's information block (it reads the open archive) and
  // the content of entries and files cannot.
  //
  // Off for now: a file whose work inside was given up (a work budget cut,
  // an image inside an image) and made again in order can lose records
  // when its pieces were on other workers: about one run in thirty of
  // CatalogWalk.TheRunMakesTheFilesOfAnImage... at eight jobs with a cut,
  // under load, misses an archive's entries. Each file is made by one
  // worker, as before, until the making again skips exactly what was
  // handed on.
  static constexpr bool kShareWorkInsideFiles = false;
  bool ShareWork() const {
    return kShareWorkInsideFiles && jobs_ > 1 && !options_.listing_lines && !options_.test && !options_.hash.Any();
  }

  // A piece inside a file, for any worker, in the order found.
  void Queue(Piece& piece) {
    {
      std::lock_guard lock(inner_mutex_);
      inner_queue_.push_back(&piece);
      inner_count_.fetch_add(1);
    }
    if (idle_workers_.load() > 0 || waiting_for_room_.load() > 0 || waiting_for_turn_.load() > 0) {
      std::lock_guard lock(mutex_);
      work_.notify_one();
      room_.notify_one();
      turn_.notify_all();
    }
  }

  Piece* TakeInner() {
    if (inner_count_.load() == 0) return nullptr;
    std::lock_guard lock(inner_mutex_);
    if (inner_queue_.empty()) return nullptr;
    Piece* piece = inner_queue_.front();
    inner_queue_.pop_front();
    inner_count_.fetch_sub(1);
    return piece;
  }

  // A piece to make inside `outer`, from those handed on before.
  Piece* NewPiece(Piece& outer) {
    Piece* piece = nullptr;
    {
      std::lock_guard lock(inner_mutex_);
      if (free_pieces_.empty()) {
        all_pieces_.push_back(std::make_unique<Piece>());
        free_pieces_.push_back(all_pieces_.back().get());
      }
      piece = free_pieces_.back();
      free_pieces_.pop_back();
    }
    piece->outer = &outer;
    return piece;
  }

  // A piece handed on, with all inside it, back for another use. Pieces
  // stay allocated for the whole run, as a thread that just made one may
  // still look at its mark.
  void Recycle(Piece& piece) {
    piece.summary = {};
    piece.done.store(false);
    piece.inner = nullptr;
    piece.next = nullptr;
    piece.outer = nullptr;
    piece.work = {};
    piece.has_work = false;
    piece.abandoned = false;
    piece.records = 0;
    piece.handed = false;
    piece.cursor = nullptr;
    std::lock_guard lock(inner_mutex_);
    free_pieces_.push_back(&piece);
  }

  // A sink in the making grew by a spill's worth: counted in the budget,
  // and handed on at once when the line waits for it. Past the budget, a
  // piece that can be next in line while it is made waits for its turn.
  void Grown(Piece& piece, bool may_wait) {
    budget_.Take(piece.size - piece.counted);
    piece.counted = piece.size;
    if (HandOnPart(piece) || budget_.Fits() || !may_wait) return;
    // Not while pieces inside files wait for a worker: the line may wait
    // for one of them, and every worker might be waiting here.
    {
      std::unique_lock lock(mutex_);
      waiting_for_turn_.fetch_add(1);
      turn_.wait(lock, [&] { return stop_.load() || waiting_for_.load() == &piece || inner_count_.load() > 0; });
      waiting_for_turn_.fetch_sub(1);
    }
    // The turn may still be with the thread that moved the line on.
    while (!stop_.load() && waiting_for_.load() == &piece && !HandOnPart(piece)) std::this_thread::yield();
  }

  // What a piece in the making holds, handed on when the line waits for it
  // and the turn is free.
  bool HandOnPart(Piece& piece) {
    if (waiting_for_.load() != &piece || delivering_.exchange(true)) return false;
    // Past a file made again, the part is dropped as the whole would be.
    bool go_on = true;
    if (dropping_) {
      piece.sink->Reset();
    } else {
      go_on = GiveHeld(piece) && piece.sink->Deliver(false, {});
      handed_records_ += piece.records;
    }
    piece.held_count = 0;
    piece.records = 0;
    budget_.Give(piece.counted);
    piece.counted = 0;
    piece.size = 0;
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

  // In the turn: hands on the pieces in line while they are done, each
  // file of the walk followed by the pieces inside it, and names the one
  // it stops at before it looks at its mark (see Done).
  void DeliverInOrder() {
    for (;;) {
      Piece& piece = at_ != nullptr ? *at_ : SlotAt(tail_.load());
      SetWaitingFor(piece);
      if (stop_.load() || !piece.done.load()) return;
      if (!piece.handed) {
        // A file whose work was given up is made again from here on, in
        // order; what its pieces from here hold is dropped.
        bool go_on = true;
        if (!dropping_ && piece.abandoned) {
          go_on = MakeAgain(SlotAt(tail_.load()));
          dropping_ = true;
        }
        if (dropping_) {
          piece.sink->Reset();
          piece.summary = {};
        } else {
          go_on = GiveHeld(piece) && piece.sink->Deliver(true, piece.summary);
          handed_records_ += piece.records;
          handed_archives_ += piece.summary.archives;
        }
        piece.held_count = 0;
        budget_.Give(piece.counted);
        piece.counted = 0;
        piece.handed = true;
        piece.cursor = piece.inner;
        if (!go_on) {
          Stop();
          return;
        }
      }
      if (piece.cursor != nullptr) {
        at_ = piece.cursor;
        piece.cursor = at_->next;
        continue;
      }
      if (piece.outer != nullptr) {
        AddInner(piece.outer->summary, piece.summary);
        at_ = piece.outer;
        Recycle(piece);
        continue;
      }
      at_ = nullptr;
      dropping_ = false;
      handed_records_ = 0;
      handed_archives_ = 0;
      Count(piece.summary);
      piece.handed = false;
      piece.inner = nullptr;
      piece.done.store(false);
      tail_.store(tail_.load() + 1);
      FreedSlot();
    }
  }

  // In the turn: a piece's held records to its sink, its archives' ids
  // counted on from the archives of the file handed on before it. False
  // when the consumer ends the run.
  bool GiveHeld(Piece& piece) {
    const std::uint64_t before = piece.outer != nullptr ? handed_archives_ : 0;
    for (std::size_t i = 0; i < piece.held_count; ++i) {
      Record record = piece.held[i].View();
      if (record.archive_id != 0) record.archive_id += before;
      if (piece.sink->Take(record) >= kSpillSize && !piece.sink->Deliver(false, {})) return false;
    }
    if (piece.held.size() > kKeptHeld) {
      piece.held.resize(kKeptHeld);
      piece.held.shrink_to_fit();
    }
    return true;
  }

  // In the turn: the file of `slot` catalogued again, on this thread and
  // in order, its records handed on past those handed on before (the same
  // first records). Rare: the work inside the file passed its budget, or
  // held an image.
  bool MakeAgain(Slot& slot) {
    SourceLister lister(options_.profile, {.listing_lines = options_.listing_lines}, SourceLister::Files::Walked);
    lister.SetNameEncoding(options_.names);
    Piece& piece = *NewPiece(slot);
    if (!piece.sink) piece.sink = consumer_.NewSink();
    piece.sink->Reset();
    std::uint64_t skip = handed_records_;
    bool go_on = true;
    const RecordCallback take = [&](const Record& record) {
      if (skip > 0) {
        --skip;
      } else if (go_on && piece.sink->Take(record) >= kSpillSize) {
        go_on = piece.sink->Deliver(false, {});
      }
    };
    slot.summary = CatalogPath(lister, slot.path, options_, take, &budget_, slot.number);
    if (go_on) go_on = piece.sink->Deliver(true, slot.summary);
    Recycle(piece);
    return go_on;
  }

  void SetWaitingFor(Piece& piece) {
    if (waiting_for_.exchange(&piece) == &piece) return;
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
    if (drained) {
      work_.notify_all();
      finished_.notify_all();
    }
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
  const unsigned jobs_;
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
  // The piece the line waits for.
  std::atomic<Piece*> waiting_for_{&slots_[0]};
  // The turn's: the piece inside a file it hands on next; null at a file
  // of the walk.
  Piece* at_ = nullptr;
  bool dropping_ = false;  // past a piece whose file was made again
  std::uint64_t handed_records_ = 0;  // of the file of the walk being handed on
  std::uint64_t handed_archives_ = 0;  // likewise, archive records
  // Pieces inside files: those waiting for a worker, in the order found,
  // and all that were made, for use again.
  std::mutex inner_mutex_;
  std::deque<Piece*> inner_queue_;
  std::atomic<std::size_t> inner_count_{0};
  std::vector<std::unique_ptr<Piece>> all_pieces_;
  std::vector<Piece*> free_pieces_;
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
  Pipeline pipeline(options, consumer, budget, jobs);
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
