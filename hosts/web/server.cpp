#include "hosts/web/server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <civetweb.h>

#include "hosts/web/assets.h"
#include "hosts/web/loopback6.h"
#include "hosts/web/picture_delta.h"

extern char** environ;

namespace web {
namespace {

// Every response: the page may load only its own scripts and styles, connect
// only to its own origin (the WebSocket), and be framed by nobody.
// How long a request for the next picture waits before it is answered with
// no picture (the page then asks again).
constexpr std::chrono::seconds kPictureWait{20};

constexpr char kSecurityHeaders[] =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

std::string RandomToken() {
  uint8_t bytes[16];  // 128 bits
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    got += size_t(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares without an early exit, so the time taken says nothing of the token.
bool SameToken(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

struct Server {
  Session& session;
  std::string token;
  std::string cookieName;
  std::vector<std::string> hosts;  // Host values naming this server
  std::atomic<bool> quit{false};

  std::mutex clientsMutex;
  std::set<mg_connection*> clients;
  int slots = 0;  // WebSocket connections accepted and not yet closed
  // The newest picture, fetched by the page over HTTP (Chromium reads a large
  // HTTP body several times faster than a WebSocket message of the same
  // size), and its delta from the one before, which a page that shows that
  // one gets instead (most slider moves change few pixels). The page's
  // request waits for a picture newer than the one it shows, so a picture
  // leaves as soon as it is made, without a note and a request after it.
  std::mutex pictureMutex;
  std::condition_variable pictureMade;
  std::shared_ptr<const std::vector<uint8_t>> lastPicture, lastDelta;
  uint64_t pictureCount = 0;
  int waiting = 0;        // requests waiting for a picture
  bool stopping = false;  // the server ends: no request waits any more
  std::string lastState;

  explicit Server(Session& s) : session(s) {}

  bool HostAllowed(const mg_connection* conn) const {
    const char* host = mg_get_header(conn, "Host");
    if (!host) return false;
    for (const std::string& h : hosts)
      if (h == host) return true;
    return false;
  }
  // A browser names the page's origin; anything else is another site.
  bool OriginAllowed(const mg_connection* conn, bool required) const {
    const char* origin = mg_get_header(conn, "Origin");
    if (!origin) return !required;
    for (const std::string& h : hosts)
      if (std::string("http://") + h == origin) return true;
    return false;
  }
  bool TokenInQuery(const mg_connection* conn) const {
    const mg_request_info* info = mg_get_request_info(conn);
    if (!info->query_string) return false;
    char value[80];
    const int n = mg_get_var(info->query_string, std::strlen(info->query_string), "token", value, sizeof value);
    return n > 0 && SameToken(value, token);
  }
  bool TokenInCookie(const mg_connection* conn) const {
    const char* cookies = mg_get_header(conn, "Cookie");
    if (!cookies) return false;
    char value[80];
    const int n = mg_get_cookie(cookies, cookieName.c_str(), value, sizeof value);
    return n > 0 && SameToken(value, token);
  }

  static void Respond(mg_connection* conn, int status, const char* reason, const char* type, const void* body,
                      size_t size, const std::string& extra = "") {
    mg_printf(conn,
              "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n%s%s\r\n", status,
              reason, type, size, kSecurityHeaders, extra.c_str());
    if (size) mg_write(conn, body, size);
  }
  static void Refuse(mg_connection* conn, int status, const char* reason) {
    const std::string body = std::to_string(status) + " " + reason + "\n";
    Respond(conn, status, reason, "text/plain; charset=utf-8", body.data(), body.size());
  }

  int HandleRequest(mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    if (!HostAllowed(conn)) return Refuse(conn, 421, "Misdirected Request"), 421;
    if (!OriginAllowed(conn, false)) return Refuse(conn, 403, "Forbidden"), 403;
    const std::string method = info->request_method ? info->request_method : "";
    if (method != "GET" && method != "HEAD") return Refuse(conn, 405, "Method Not Allowed"), 405;
    const std::string uri = info->local_uri ? info->local_uri : "";
    // The token from the printed URL becomes a cookie; the URL loses it.
    if (uri == "/" && TokenInQuery(conn)) {
      const std::string extra = "Set-Cookie: " + cookieName + "=" + token +
                                "; Path=/; HttpOnly; SameSite=Strict\r\nLocation: /\r\n";
      Respond(conn, 303, "See Other", "text/plain; charset=utf-8", nullptr, 0, extra);
      return 303;
    }
    if (!TokenInCookie(conn) && !TokenInQuery(conn)) return Refuse(conn, 403, "Forbidden"), 403;
    if (uri == "/picture") {
      // ?have=N: the page shows picture N (counted from 1).
      uint64_t have = 0;
      char number[24];
      if (info->query_string &&
          mg_get_var(info->query_string, std::strlen(info->query_string), "have", number, sizeof number) > 0)
        have = std::strtoull(number, nullptr, 10);
      const bool wait = info->query_string &&
                        mg_get_var(info->query_string, std::strlen(info->query_string), "wait", number, sizeof number) >= 0;
      std::shared_ptr<const std::vector<uint8_t>> picture;
      uint64_t count;
      std::string extra;
      {
        std::unique_lock<std::mutex> lock(pictureMutex);
        // A bounded number of requests wait (as many as the page's clients),
        // each at most kPictureWait; the others are answered at once.
        if (wait && pictureCount <= have && !stopping && waiting < kMaxClients) {
          ++waiting;
          pictureMade.wait_for(lock, kPictureWait, [&] { return stopping || pictureCount > have; });
          --waiting;
        }
        if (pictureCount <= have) {
          lock.unlock();
          Respond(conn, 204, "No Content", "application/octet-stream", nullptr, 0);
          return 204;
        }
        picture = lastPicture;
        count = pictureCount;
        if (lastDelta && have + 1 == count) {
          picture = lastDelta;
          extra = "X-Picture-Base: " + std::to_string(have) + "\r\n";
        }
      }
      if (!picture) return Refuse(conn, 404, "Not Found"), 404;
      extra += "X-Picture-Count: " + std::to_string(count) + "\r\n";
      Respond(conn, 200, "OK", "application/octet-stream", method == "HEAD" ? nullptr : picture->data(),
              method == "HEAD" ? 0 : picture->size(), extra);
      return 200;
    }
    const std::string path = uri == "/" ? "/index.html" : uri;
    if (const Asset* a = FindAsset(path)) {
      Respond(conn, 200, "OK", a->type, method == "HEAD" ? nullptr : a->data, method == "HEAD" ? 0 : a->size,
              a->encoding[0] ? std::string("Content-Encoding: ") + a->encoding + "\r\n" : std::string());
      return 200;
    }
    return Refuse(conn, 404, "Not Found"), 404;
  }

  int Connect(const mg_connection* conn) {
    if (!HostAllowed(conn) || !OriginAllowed(conn, false)) return 1;
    if (!TokenInCookie(conn) && !TokenInQuery(conn)) return 1;
    // A slot is taken at the handshake, so clients connecting at once count too.
    std::lock_guard<std::mutex> lock(clientsMutex);
    if (slots >= kMaxClients) return 1;
    ++slots;
    return 0;
  }

  void Send(mg_connection* conn, int opcode, const void* data, size_t size) {
    mg_websocket_write(conn, opcode, static_cast<const char*>(data), size);
  }

  void Ready(mg_connection* conn) {
    const std::string layout = session.LayoutJson();
    const std::string state = session.StateJson();
    std::lock_guard<std::mutex> lock(clientsMutex);
    clients.insert(conn);
    Send(conn, MG_WEBSOCKET_OPCODE_TEXT, layout.data(), layout.size());
    Send(conn, MG_WEBSOCKET_OPCODE_TEXT, state.data(), state.size());
  }

  int Data(mg_connection* conn, int bits, char* data, size_t size) {
    const int opcode = bits & 0xf;
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
    if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG) return 1;
    auto error = [&](const char* text) {
      const std::string reply = std::string("{\"type\":\"error\",\"message\":\"") + text + "\"}";
      std::lock_guard<std::mutex> lock(clientsMutex);
      Send(conn, MG_WEBSOCKET_OPCODE_TEXT, reply.data(), reply.size());
    };
    if (size > kMaxMessageBytes) return error("message too large"), 1;
    // Only whole text messages are requests (no fragments, no binary).
    if (opcode != MG_WEBSOCKET_OPCODE_TEXT || !(bits & 0x80)) return error("expected one JSON text message"), 1;
    std::string reply, broadcast;
    bool stop = false;
    session.Handle(std::string(data, size), reply, broadcast, stop);
    std::lock_guard<std::mutex> lock(clientsMutex);
    if (!reply.empty()) Send(conn, MG_WEBSOCKET_OPCODE_TEXT, reply.data(), reply.size());
    if (!broadcast.empty())
      for (mg_connection* c : clients) Send(c, MG_WEBSOCKET_OPCODE_TEXT, broadcast.data(), broadcast.size());
    if (stop) quit = true;
    return 1;
  }

  void Close(const mg_connection* conn) {
    std::lock_guard<std::mutex> lock(clientsMutex);
    clients.erase(const_cast<mg_connection*>(conn));
    if (slots > 0) --slots;
  }

  void RenderLoop() {
    PictureDeltaEncoder deltas;
    std::vector<uint8_t> picture;
    std::string state;
    while (session.NextPicture(picture, state)) {
      if (!picture.empty()) {
        auto shared = std::make_shared<std::vector<uint8_t>>();
        shared->swap(picture);
        std::shared_ptr<const std::vector<uint8_t>> previous, delta;
        {
          std::lock_guard<std::mutex> lock(pictureMutex);
          previous = lastPicture;
        }
        if (previous) {
          std::vector<uint8_t> d = deltas.Encode(*previous, *shared, session.Threads());
          if (!d.empty()) delta = std::make_shared<const std::vector<uint8_t>>(std::move(d));
        }
        std::lock_guard<std::mutex> lock(pictureMutex);
        lastPicture = std::move(shared);
        lastDelta = std::move(delta);
        ++pictureCount;
        pictureMade.notify_all();
      }
      std::lock_guard<std::mutex> lock(clientsMutex);
      for (mg_connection* c : clients) Send(c, MG_WEBSOCKET_OPCODE_TEXT, state.data(), state.size());
    }
  }
};

Server* Of(void* data) { return static_cast<Server*>(data); }

int OnRequest(mg_connection* conn, void* data) { return Of(data)->HandleRequest(conn); }
int OnConnect(const mg_connection* conn, void* data) { return Of(data)->Connect(conn); }
void OnReady(mg_connection* conn, void* data) { Of(data)->Ready(conn); }
int OnData(mg_connection* conn, int bits, char* text, size_t size, void* data) {
  return Of(data)->Data(conn, bits, text, size);
}
void OnClose(const mg_connection* conn, void* data) { Of(data)->Close(conn); }
// CivetWeb's own messages (a request too large, a bad request line) go to the
// log, not to the client.
int OnLog(const mg_connection*, const char*) { return 1; }

void SplitListen(const std::string& listen, std::string& address, std::string& port) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size())
    throw std::invalid_argument("--listen takes ADDR:PORT, not '" + listen + "'");
  address = listen.substr(0, colon);
  port = listen.substr(colon + 1);
  for (char c : port)
    if (c < '0' || c > '9') throw std::invalid_argument("--listen: the port must be a number, not '" + port + "'");
  if (port.size() > 5 || std::stoi(port) > 65535) throw std::invalid_argument("--listen: port out of range");
  // IPv6: ::1 only, through the relay (the server itself has no IPv6).
  if (address == "::1") address = "[::1]";
  if (address.front() == '[' && address != "[::1]")
    throw std::invalid_argument("--listen: of the IPv6 addresses this server listens on [::1] only; give it or an IPv4 address");
  if (address == "localhost") address = "127.0.0.1";
}

// This machine's IPv4 addresses (loopback included).
std::vector<std::string> LocalAddresses() {
  std::vector<std::string> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return {"127.0.0.1"};
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
      list.push_back(text);
  }
  freeifaddrs(all);
  return list;
}

void OpenBrowser(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
    std::thread([pid] {
      int status;
      waitpid(pid, &status, 0);
    }).detach();
  }
}

}  // namespace

const Asset* FindAsset(const std::string& path) {
  for (size_t i = 0; i < kAssetCount_page; ++i)
    if (path == kAssets_page[i].path) return &kAssets_page[i];
  for (size_t i = 0; i < kAssetCount_pictures; ++i)
    if (path == kAssets_pictures[i].path) return &kAssets_pictures[i];
  return nullptr;
}

bool IsLoopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address == "[::1]" || address.rfind("127.", 0) == 0;
}

int RunServer(Session& session, const ServerOptions& options) {
  std::string address, port;
  SplitListen(options.listen, address, port);
  if (!IsLoopback(address) && options.warn)
    options.warn("corvaline setup: warning: listening on " + address +
                 ", not on loopback only: anyone who can reach it and learns the URL can change the control file");
  Server server(session);
  server.token = RandomToken();

  mg_init_library(0);
  // On [::1] the server listens on a free 127.0.0.1 port behind the relay.
  const bool v6 = address == "[::1]";
  const std::string ports = v6 ? "127.0.0.1:0" : address + ":" + port;
  const char* mgOptions[] = {"listening_ports", ports.c_str(),
                             "num_threads", "24",
                             "request_timeout_ms", "10000",
                             "max_request_size", "16384",
                             "enable_keep_alive", "no",
                             "websocket_timeout_ms", "86400000",
                             "additional_header", "X-Content-Type-Options: nosniff",
                             nullptr};
  mg_callbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.log_message = OnLog;
  mg_context* ctx = mg_start(&callbacks, &server, mgOptions);
  if (!ctx) {
    mg_exit_library();
    throw std::runtime_error("cannot listen on " + ports + " (address in use or not this machine's)");
  }
  mg_server_port bound[4];
  const int n = mg_get_server_ports(ctx, 4, bound);
  int boundPort = n > 0 ? bound[0].port : std::stoi(port);
  std::unique_ptr<Loopback6Relay> relay;
  if (v6) {
    try {
      relay = std::make_unique<Loopback6Relay>(std::stoi(port), boundPort);
    } catch (const std::exception& e) {
      mg_stop(ctx);
      mg_exit_library();
      throw std::runtime_error(e.what());
    }
    boundPort = relay->port();
  } else if (address == "127.0.0.1") {
    // The loopback's IPv6 address too, on the same port where it is free.
    try {
      relay = std::make_unique<Loopback6Relay>(boundPort, boundPort);
    } catch (const std::exception&) {
      relay.reset();  // no IPv6 here, or the port is taken on ::1: 127.0.0.1 alone
    }
  }
  const std::string hostPort = address + ":" + std::to_string(boundPort);
  server.hosts = {hostPort};
  const std::string portText = std::to_string(boundPort);
  if (address == "127.0.0.1") server.hosts.push_back("localhost:" + portText);
  if (relay && !v6) server.hosts.push_back("[::1]:" + portText);
  if (address == "0.0.0.0") {
    // On every address: the Host a browser sends is one of this machine's addresses.
    server.hosts = {"localhost:" + portText};
    for (const std::string& a : LocalAddresses()) server.hosts.push_back(a + ":" + portText);
  }
  server.cookieName = "corvaline_setup_" + std::to_string(boundPort);
  mg_set_request_handler(ctx, "/", OnRequest, &server);
  mg_set_websocket_handler(ctx, "/ws", OnConnect, OnReady, OnData, OnClose, &server);

  std::thread renderer([&server] { server.RenderLoop(); });
  const std::string url =
      "http://" + (address == "0.0.0.0" ? "127.0.0.1:" + portText : hostPort) + "/?token=" + server.token;
  if (options.printUrl) options.printUrl(url);
  if (options.open) OpenBrowser(url);
  while (!server.quit && !(options.interrupted && options.interrupted()))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  relay.reset();
  session.Stop();
  renderer.join();
  {
    std::lock_guard<std::mutex> lock(server.pictureMutex);
    server.stopping = true;
    server.pictureMade.notify_all();
  }
  mg_stop(ctx);
  mg_exit_library();
  return 0;
}

}  // namespace web
