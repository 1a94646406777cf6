// SPDX-License-Identifier: BSD-2-Clause
#include "platform/descriptor_write.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace taloris::platform {
namespace {

// Waits until `fd` takes bytes again; 0, or the errno value when it cannot
// be waited on (or the other end has gone: the next write says why).
int WaitUntilWritable(int fd) {
  pollfd target{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&target, 1, -1);
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        const int waitError = WaitUntilWritable(fd);
        if (waitError == 0) continue;
        return waitError;
      }
      return error;  // a full disk, a closed descriptor, a pipe without reader
    }
    if (written == 0) return EIO;  // no progress: asking again would loop
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace taloris::platform
