// SPDX-License-Identifier: BSD-2-Clause
// The machinery of a lister: its profile, its registry of reader instances
// in detection order, and its file layer. Programs that drive handlers
// themselves, as velquist does, use this; other callers use Lister.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "archive/compressor.hpp"
#include "archive/registry.hpp"
#include "platform/file.hpp"
#include "taloris/entry.hpp"

namespace taloris {

// The profile traits of a caller's build profile.
const ProfileTraits& TraitsOf(BuildProfile profile);

class ListerCore {
 public:
  // Files come from `backend` (the system's by default); `cached` puts the
  // read-ahead cache in front of it; `otherKinds` adds the kinds beyond
  // the ten to detection.
  explicit ListerCore(const ProfileTraits& profile, platform::FileBackend& backend = platform::PosixFileBackend(),
                      bool cached = true, bool otherKinds = false);
  ListerCore(const ListerCore&) = delete;
  ListerCore& operator=(const ListerCore&) = delete;

  const ProfileTraits& Profile() const { return profile_; }
  platform::FileLayer& Files() { return *files_; }
  // Reads files from `backend` from here on, through a file layer of its
  // own, with the same reader instances. The layer before holds no file
  // then (each detection lets go of or hands on what it opened).
  void Rebind(platform::FileBackend& backend, bool cached);
  platform::FileBackend& Backend() { return *backend_; }
  bool Cached() const { return cached_; }
  bool OtherKinds() const { return otherKinds_; }
  Registry& Handlers() { return registry_; }

  // Reads the head of the file once and offers it to every registered
  // handler in registration order. True, with `handler` set to the first
  // that accepted, already reset and placed on its first header. After a
  // failed open or read, or an empty file, `handler` is left as it was and
  // OpenError() says why.
  bool DetectArchive(std::string_view path, CompressorObject*& handler);
  // The errno value of the last detection's failed open or read; 0 when
  // the file was read but no handler took it.
  int OpenError() const { return openError_; }
  // The registry slot of the handler the last detection accepted.
  std::size_t AcceptedSlot() const { return acceptedSlot_; }
  // Takes the accepted handler out of the registry for an archive of its
  // own, and registers a fresh instance in its place.
  std::unique_ptr<CompressorObject> TakeAccepted();

 private:
  void Bind(CompressorObject& handler);

  // A copy, so that a core never depends on where its caller kept it.
  ProfileTraits profile_;
  platform::FileBackend* backend_;
  bool cached_;
  bool otherKinds_;
  std::unique_ptr<platform::FileLayer> files_;
  Registry registry_;
  std::unique_ptr<std::uint8_t[]> head_;
  // How much of head_ may hold other than zeros: the bytes the last read
  // delivered (a read delivers only the count it returns); all of it
  // before the first detection.
  std::uint32_t headWritten_ = kDetectBufferSize;
  int openError_ = 0;
  std::size_t acceptedSlot_ = 0;
};

}  // namespace taloris
