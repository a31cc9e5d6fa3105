// The page's address on ::1. CivetWeb as Debian builds it has no IPv6
// (mg_check_feature(8) is 0), so the server listens on 127.0.0.1 and this
// relay listens on [::1]:PORT, passing the bytes of each connection to the
// server's IPv4 loopback port and back, unchanged: the server's checks (the
// token, Host and Origin naming [::1]:PORT, the size limits) apply as to any
// request. At most kMaxRelayed connections at once; others are closed.
#pragma once

#include <memory>

namespace web {

constexpr int kMaxRelayed = 32;

class Loopback6Relay {
 public:
  // Listens on [::1]:port (0: a free port) for 127.0.0.1:target. Throws
  // std::runtime_error when ::1 cannot be listened on (no IPv6, port in use).
  Loopback6Relay(int port, int target);
  // Stops listening, ends every relayed connection and waits for them.
  ~Loopback6Relay();
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
