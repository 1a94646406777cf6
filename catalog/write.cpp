// SPDX-License-Identifier: BSD-2-Clause
// The library's catalogue run, its records written as the chosen format:
// each file's text is made on the worker thread that catalogued it and
// written, in catalogue order, through one output buffer.
#include <cstring>
#include <memory>
#include <string>

#include "catalog/write.hpp"
#include "catalog/output.hpp"

namespace taloris::catalog {
namespace {

constexpr std::string_view kWriteError = "taloris-catalog: write error: ";
constexpr std::size_t kKeptText = 16 * 1024;

class Writer final : public Consumer {
 public:
  explicit Writer(const RunSettings& settings)
      : settings_(settings), output_(settings.output_fd), progress_(settings.error_fd, settings.progress) {}

  class Sink final : public FileSink {
   public:
    explicit Sink(Writer& writer) : writer_(writer), records_(writer.settings_.format->lines()) {}
    void Reset() override {
      output_.clear();
      diagnostics_.clear();
    }
    std::size_t Take(const Record& record) override {
      records_->Write(record, output_, diagnostics_);
      return output_.size();
    }
    bool Deliver(bool complete, const FileSummary&) override {
      writer_.output_.Write(output_);
      output_.clear();
      if (complete && !diagnostics_.empty()) {
        writer_.output_.Flush();  // what was listed before the trouble comes first
        writer_.progress_.Clear();
        WriteAll(writer_.settings_.error_fd, diagnostics_);
        diagnostics_.clear();
      }
      // The run keeps thousands of sinks: one keeps the room of a small
      // file's text, not of the largest it ever held.
      if (complete && output_.capacity() > kKeptText) std::string().swap(output_);
      return !writer_.output_.Failed();
    }

   private:
    Writer& writer_;
    std::unique_ptr<RecordText> records_;
    std::string output_;
    std::string diagnostics_;
  };

  std::unique_ptr<FileSink> NewSink() override { return std::make_unique<Sink>(*this); }
  void Progress(const ProgressCounts& counts) override { progress_.Update(counts); }

  Output& Out() { return output_; }
  void Finish() {
    output_.Flush();
    progress_.Clear();
  }

 private:
  const RunSettings& settings_;
  Output output_;        // written only in the run's delivering turn
  class Progress progress_;  // likewise
};

}  // namespace

void ReportTests(const RunSummary& summary, const Options& options, int fd) {
  if (!options.test) return;
  const DataCounts& d = summary.data;
  std::string line = "taloris-catalog: tested ";
  line += std::to_string(d.ok + d.damaged + d.encrypted + d.not_decoded + d.unreadable);
  line += " entries: " + std::to_string(d.ok) + " ok, " + std::to_string(d.damaged) + " damaged, ";
  line += std::to_string(d.encrypted) + " encrypted, " + std::to_string(d.not_decoded) + " not decoded";
  if (d.unreadable > 0) line += ", " + std::to_string(d.unreadable) + " unreadable";
  line += '\n';
  WriteAll(fd, line);
}

int StatusOf(const RunSummary& summary) {
  if (summary.missing_arguments > 0) return kExitFailure;
  if (summary.failed > 0 || summary.truncated > 0 || summary.data.damaged > 0) return kExitTrouble;
  return kExitSuccess;
}

int RunCatalog(const std::vector<std::string>& arguments, const Options& options, const RunSettings& settings) {
  return settings.format->run(arguments, options, settings);
}

int RunLines(const std::vector<std::string>& arguments, const Options& options, const RunSettings& settings) {
  Writer writer(settings);
  writer.Out().Write(settings.format->head());
  Options run_options = options;
  run_options.progress = settings.progress;
  run_options.listing_lines = settings.format->listing_lines;
  const RunSummary summary = Run(arguments, run_options, writer);
  writer.Finish();
  ReportTests(summary, options, settings.error_fd);
  if (writer.Out().Failed()) {
    std::string message(kWriteError);
    message += std::strerror(writer.Out().Error());
    message += '\n';
    WriteAll(settings.error_fd, message);
    return kExitFailure;
  }
  return StatusOf(summary);
}

}  // namespace taloris::catalog
