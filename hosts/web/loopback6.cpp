/*
 * Accepts connections on one thread and gives each a detached thread that copies bytes both ways
 * between the client and a new IPv4 connection. The mutex guards the open sockets and the count of
 * relays, which stands in for joining the detached threads. Shutdown depends on its order: stop
 * accepting, wake the relays, then wait for the count to reach zero before the shared state goes.
 */
#include "hosts/web/loopback6.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace web {

struct Loopback6Relay::Impl {
  int listener = -1;
  int port = 0, target = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::condition_variable ended;
  std::set<int> sockets;  // of the connections relayed now
  int active = 0;

  // Writes all of `n` bytes; false when the peer is gone.
  static bool WriteAll(int fd, const char* data, ssize_t n) {
    while (n > 0) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
      // into an error instead of a SIGPIPE that could end the process.
      const ssize_t w = ::send(fd, data, size_t(n), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      data += w;
      n -= w;
    }
    return true;
  }

  void Relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(target));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (server >= 0) {
      std::lock_guard<std::mutex> lock(mutex);
      sockets.insert(server);
    }
    // Each direction until its sender ends it (a half close is passed on).
    int fds[2] = {client, server};
    bool open[2] = {true, true};
    char buffer[65536];
    while (ok && (open[0] || open[1]) && !stopping) {
      pollfd p[2];
      // poll ignores a negative descriptor. Without this, a side that has ended would stay
      // readable and keep the loop spinning.
      for (int i = 0; i < 2; ++i) p[i] = {open[i] ? fds[i] : -1, POLLIN, 0};
      const int n = ::poll(p, 2, 200);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < 2 && ok; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t r = ::recv(fds[i], buffer, sizeof buffer, 0);
        if (r < 0 && errno == EINTR) continue;
        // 0 is an orderly end: only this direction stops, so a client that has finished sending
        // still gets its answer. An error ends both directions.
        if (r <= 0) {
          open[i] = false;
          ::shutdown(fds[1 - i], SHUT_WR);
          if (r < 0) ok = false;
        } else if (!WriteAll(fds[1 - i], buffer, r)) {
          ok = false;
        }
      }
    }
    // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
    // number already reused elsewhere.
    std::lock_guard<std::mutex> lock(mutex);
    for (int fd : {client, server}) {
      if (fd < 0) continue;
      sockets.erase(fd);
      ::close(fd);
    }
    --active;
    ended.notify_all();
  }

  void Accept() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard<std::mutex> lock(mutex);
      if (active >= kMaxRelayed || stopping) {
        ::close(client);
        continue;
      }
      // Counted before the thread starts, so the destructor cannot see zero while a relay is still
      // about to run.
      ++active;
      sockets.insert(client);
      std::thread([this, client] { Relay(client); }).detach();
    }
  }
};

Loopback6Relay::Loopback6Relay(int port, int target) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.target = target;
  s.listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listener < 0) throw std::runtime_error(std::string("no IPv6 socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(s.listener, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  ::setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_port = htons(uint16_t(port));
  at.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof at;
  if (::bind(s.listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s.listener, 64) != 0 ||
      ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    // Saved first, since close may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(s.listener);
    throw std::runtime_error("cannot listen on [::1]:" + std::to_string(port) + " (" + why + ")");
  }
  s.port = ntohs(at.sin6_port);
  s.acceptor = std::thread([&s] { s.Accept(); });
}

Loopback6Relay::~Loopback6Relay() {
  Impl& s = *impl_;
  s.stopping = true;
  // After the join no new relay can start, so the sockets listed below are the last ones.
  s.acceptor.join();
  ::close(s.listener);
  std::unique_lock<std::mutex> lock(s.mutex);
  // Wakes a relay blocked in a write to a peer that does not read.
  for (int fd : s.sockets) ::shutdown(fd, SHUT_RDWR);
  // The wait releases the mutex, which each relay needs to close its sockets and count itself out.
  s.ended.wait(lock, [&s] { return s.active == 0; });
}

int Loopback6Relay::port() const { return impl_->port; }

}  // namespace web
