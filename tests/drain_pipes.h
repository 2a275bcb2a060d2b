// Reads a child's standard output and standard error, each from its pipe,
// to their ends, whichever has bytes first, so that neither pipe fills and
// holds the child up. Shared by the binary-run harness and the end-to-end
// runner.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace varsmith {

inline void drainBoth(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(p.fd, buffer, sizeof buffer);
      if (got > 0) {
        (p.fd == outFd ? out : err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        p.fd = -1;
        --open;
      }
    }
  }
}

}  // namespace varsmith
