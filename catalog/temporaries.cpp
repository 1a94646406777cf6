// SPDX-License-Identifier: BSD-2-Clause
// The names of temporary files, where a signal handler can read them.
#include "catalog/temporaries.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace taloris::catalog {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The names of the temporary files alive, as C strings that their
// TemporaryFile keeps. A signal handler can only reach what the process
// holds: this table is the one thing here that belongs to it. A run makes
// two files; a few runs at once (threads of one caller) fit as well, and a
// file beyond them is still made, only not removed on a signal.
constexpr std::size_t kSlots = 16;
std::atomic<const char*> g_names[kSlots];
static_assert(std::atomic<const char*>::is_always_lock_free);

int Claim(const char* name) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    const char* none = nullptr;
    if (g_names[i].compare_exchange_strong(none, name)) return static_cast<int>(i);
  }
  return -1;
}

// Only async-signal-safe calls: unlink, sigaction, raise.
extern "C" void RemoveAndEnd(int signal_number) {
  const int saved = errno;
  for (std::atomic<const char*>& slot : g_names) {
    if (const char* name = slot.load(); name != nullptr) ::unlink(name);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  errno = saved;
  // Pending until this handler returns, then the default action ends the
  // process, so its parent sees the signal that ended it.
  ::raise(signal_number);
}

// Blocks the ending signals on this thread while it lives.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kEndingSignals) sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

TemporaryFile::TemporaryFile(std::string path) : path_(std::move(path)) {}

std::unique_ptr<TemporaryFile> TemporaryFile::Beside(const std::string& target, int& error) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::unique_ptr<TemporaryFile> file(new TemporaryFile(folder + "." + base + ".XXXXXX"));
  const EndingSignalsBlocked blocked;
  const int fd = ::mkstemp(file->path_.data());
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  file->slot_ = Claim(file->path_.c_str());
  // mkstemp makes it private; the database gets the mode of a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  return file;
}

TemporaryFile::~TemporaryFile() { Forget(); }

void TemporaryFile::Forget() {
  if (slot_ >= 0) g_names[slot_].store(nullptr);
  slot_ = -1;
}

void TemporaryFile::Remove() {
  ::unlink(path_.c_str());
  Forget();
}

int TemporaryFile::RenameTo(const std::string& target) {
  const int result = ::rename(path_.c_str(), target.c_str()) == 0 ? 0 : errno;
  // Renamed, its name is the target's: no handler may remove that.
  if (result == 0) Forget();
  return result;
}

void RemoveTemporariesOnSignals(bool interrupt) {
  struct sigaction action {};
  action.sa_handler = RemoveAndEnd;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kEndingSignals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : kEndingSignals) {
    if (signal_number == SIGINT && !interrupt) continue;
    struct sigaction before {};
    // A signal the program was started ignoring (nohup) stays ignored.
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace taloris::catalog
