// The local web server of `corvaline setup`: serves the setup page and its
// assets from the binary, one WebSocket over which the page sends its
// changes (JSON) and receives the state (JSON), and the preview pictures
// (/picture: raw RGBA, or the pixels changed since the picture the page
// shows; a request waits for a picture newer than the one it names). Every
// request must carry the session's random token (in the URL the command
// prints, then in a cookie), name this server in Host (and Origin, where a
// browser sends one) and stay within the size limits; the page reads and
// writes nothing but the footage and the control file of the command line.
#pragma once

#include <functional>
#include <string>

#include "hosts/web/session.h"

namespace web {

struct ServerOptions {
  std::string listen = "127.0.0.1:0";  // ADDR:PORT; port 0 picks a free one
  bool open = false;                   // start xdg-open on the URL
  std::function<bool()> interrupted;   // polled: true ends the server (Ctrl-C)
  // Where the one line with the URL goes (stdout), and warnings (stderr).
  std::function<void(const std::string&)> printUrl, warn;
};

// Serves until Quit from the page or `interrupted`; returns 0, or throws
// std::runtime_error when the server cannot start.
int RunServer(Session& session, const ServerOptions& options);

// Whether ADDR (of ADDR:PORT) is a loopback address: 127.0.0.0/8, ::1, localhost.
bool IsLoopback(const std::string& address);

// Bounds of what a client may send.
constexpr size_t kMaxMessageBytes = 64 * 1024;
constexpr int kMaxClients = 8;

}  // namespace web
