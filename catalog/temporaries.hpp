// SPDX-License-Identifier: BSD-2-Clause
// Files made under a temporary name beside their target (the SQLite
// database and its full-text index while they are written), and their
// removal when a signal ends the program before they are renamed into
// place or removed.
#pragma once

#include <memory>
#include <string>

namespace taloris::catalog {

// A new empty file beside `target`, named after it (".NAME.XXXXXX"), with
// the mode of a new file. While the object lives its name is known to the
// handlers of RemoveTemporariesOnSignals; it is made with those signals
// blocked, so no signal comes between the file and its name being known.
class TemporaryFile {
 public:
  // Null, with `error` set to the errno value, when it cannot be made.
  static std::unique_ptr<TemporaryFile> Beside(const std::string& target, int& error);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return path_; }
  // Removes the file.
  void Remove();
  // Renames the file over `target`; 0 or the errno value.
  int RenameTo(const std::string& target);

 private:
  explicit TemporaryFile(std::string path);
  void Forget();
  std::string path_;
  int slot_ = -1;  // where the handlers find the name; -1: not there
};

// Handlers for SIGTERM, SIGINT and SIGHUP that remove the files of every
// TemporaryFile alive, then end the process by the same signal, as it
// would have ended without them. For a program: the disposition of
// signals is the process's, and a library caller keeps its own. Without
// `interrupt`, SIGINT is left as it is (Python's KeyboardInterrupt, which
// ends a run and removes its files itself).
void RemoveTemporariesOnSignals(bool interrupt = true);

}  // namespace taloris::catalog
