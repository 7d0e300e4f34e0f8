// The HTTP side of qbweb on the event loop of its HTTP library: a
// connection costs no thread while its request arrives, however slowly, and
// its request head has a deadline. Each page is fetched on a thread of its
// own (page_fetch.h); the connection sleeps (is suspended) until the fetch
// has something for it.
//
//   accept -> notify(started) -> answer() -> PageFetch -> read() ... ->
//   completed() -> notify(closed)
#include "tools/qbweb/gateway.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tools/qbweb/page_fetch.h"

namespace qbweb {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRequestLine = 255;  // what the server reads of a request
constexpr const char* kHtml = "text/html; charset=utf-8";
// How long a connection that has been answered may stay silent, and how
// long a reader may leave a page unread, before it is closed.
constexpr unsigned kIdleSeconds = 10;
constexpr size_t kLoggedTargetBytes = 300;

// One TCP connection: the library's socket context.
struct Connection {
  int fd = -1;  // a duplicate of the connection's socket, ours to shut down
  Clock::time_point headStart;
  bool inHead = true;  // a request head is being read
  std::string target;  // the target of the request being answered, for the log
};

// One request: the library's request context.
struct Request {
  std::string method;
  std::shared_ptr<PageFetch> fetch;
  unsigned status = 0;  // once queued
};

// What a streamed page's reader needs.
struct Stream {
  std::shared_ptr<PageFetch> fetch;
  MHD_Connection* connection = nullptr;
};

// A request's query parameter: false when absent.
bool param(MHD_Connection* c, const char* name, std::string* value) {
  const char* v = nullptr;
  size_t size = 0;
  if (MHD_lookup_connection_value_n(c, MHD_GET_ARGUMENT_KIND, name, std::strlen(name), &v, &size) !=
      MHD_YES) {
    return false;
  }
  value->assign(v == nullptr ? "" : v, v == nullptr ? 0 : size);
  return true;
}

class Gateway {
 public:
  Gateway(const GatewayOptions& options, const GopherAddress& address)
      : options_(options), settings_{address, options.gopher, options.limits} {}

  bool start(int listenFd, bool ipv6);
  // Lets the pages under way end, then stops.
  void stop();

 private:
  static MHD_Result answer(void* cls, MHD_Connection* c, const char* url, const char* method,
                           const char* version, const char* upload, size_t* uploadSize,
                           void** context);
  static void completed(void* cls, MHD_Connection* c, void** context,
                        MHD_RequestTerminationCode why);
  static void notify(void* cls, MHD_Connection* c, void** socketContext,
                     MHD_ConnectionNotificationCode code);
  static void* uriLog(void* cls, const char* uri, MHD_Connection* c);
  static ssize_t read(void* cls, uint64_t pos, char* out, size_t max);
  static void freeStream(void* cls);
  static void log(void* cls, const char* format, va_list args);

  MHD_Result begin(MHD_Connection* c, Request* r, std::string_view url);
  // The query of a page, or false with the answer queued.
  bool plan(MHD_Connection* c, Request* r, std::string_view url, Query* query);
  MHD_Result queuePage(MHD_Connection* c, Request* r, unsigned status, const std::string& html);
  MHD_Result queueStream(MHD_Connection* c, Request* r);
  void watchHeads();

  const GatewayOptions& options_;
  FetchSettings settings_;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<bool> running_{false};
  FetchRegistry fetches_;
  std::atomic<int> requests_{0};  // requests being answered

  std::mutex headsMutex_;
  std::condition_variable headsWake_;
  std::set<Connection*> connections_;
  bool stopping_ = false;
  std::thread headWatcher_;
};

void addHeaders(MHD_Response* response) {
  MHD_add_response_header(response, "Content-Type", kHtml);
  MHD_add_response_header(response, "Content-Security-Policy",
                          "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                          "base-uri 'none'; frame-ancestors 'none'");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "Cache-Control", "no-cache");
}

MHD_Result Gateway::queuePage(MHD_Connection* c, Request* r, unsigned status,
                              const std::string& html) {
  MHD_Response* response = MHD_create_response_from_buffer(
      html.size(), const_cast<char*>(html.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  addHeaders(response);
  if (status == 405) MHD_add_response_header(response, "Allow", "GET, HEAD");
  r->status = status;
  MHD_Result queued = MHD_queue_response(c, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result Gateway::queueStream(MHD_Connection* c, Request* r) {
  if (r->method == MHD_HTTP_METHOD_HEAD) {
    // The library would end a streamed answer to HEAD with the last chunk,
    // a body after all.
    r->fetch->abandon();
    return queuePage(c, r, 200, {});
  }
  auto* stream = new Stream{r->fetch, c};
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, read, stream, freeStream);
  if (response == nullptr) {
    delete stream;
    return MHD_NO;
  }
  addHeaders(response);
  r->status = 200;
  MHD_Result queued = MHD_queue_response(c, 200, response);
  MHD_destroy_response(response);
  return queued;
}

ssize_t Gateway::read(void* cls, uint64_t, char* out, size_t max) {
  auto* s = static_cast<Stream*>(cls);
  size_t taken = 0;
  switch (s->fetch->take(out, max, &taken, [s] { MHD_suspend_connection(s->connection); })) {
    case PageFetch::Ready::kReady:
      return static_cast<ssize_t>(taken);
    case PageFetch::Ready::kNotYet:
      return 0;
    case PageFetch::Ready::kEnd:
      break;
  }
  return MHD_CONTENT_READER_END_OF_STREAM;
}

void Gateway::freeStream(void* cls) { delete static_cast<Stream*>(cls); }

bool Gateway::plan(MHD_Connection* c, Request* r, std::string_view url, Query* query) {
  bool isDoc = url == "/doc";
  bool isSearch = url == "/search";
  if (url != "/" && url != "/menu" && !isDoc && !isSearch) {
    queuePage(c, r, 404, notFoundPage());
    return false;
  }
  std::string selector, title, words, upSelector, upTitle;
  if (url != "/") param(c, "s", &selector);
  param(c, "t", &title);
  bool hasUp = param(c, "u", &upSelector);
  param(c, "ut", &upTitle);
  // A search program's folder is seldom a menu: a search found without its
  // menu leads up to the start menu.
  MenuRef up = hasUp ? MenuRef{upSelector, upTitle} : isSearch ? MenuRef{} : parentMenu(selector);
  if (isSearch && !param(c, "q", &words)) {
    queuePage(c, r, 200, searchFormPage(selector, title, up));
    return false;
  }
  query->requestLine = selector;
  if (isSearch) query->requestLine += "\t" + words;
  for (const std::string* text : {&query->requestLine, &title, &upSelector, &upTitle}) {
    if (text->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      queuePage(
          c, r, 400,
          messagePage("Bad request", "A selector or a search cannot hold a line end or a NUL."));
      return false;
    }
  }
  if (query->requestLine.size() > kMaxRequestLine) {
    queuePage(c, r, 414,
              messagePage("Request too long",
                          "A Gopher request holds at most 255 characters, selector and search "
                          "words together."));
    return false;
  }
  query->kind = isDoc ? PageKind::kDocument : PageKind::kMenu;
  PagePlace& place = query->place;
  place.isStart = url == "/" || (url == "/menu" && selector.empty());
  place.up = up;
  if (!title.empty()) {
    place.title = title;
  } else if (place.isStart) {
    place.title = "Start menu";
  } else if (isSearch) {
    place.title = "Search";
  } else {
    place.title = selector.size() > 1 ? selector.substr(1) : "Document";
  }
  if (isSearch) {
    place.isResults = true;
    place.searchSelector = selector;
    place.searchLabel = title;
    place.searchWords = words;
    place.title += ": " + words;
    place.itemsUp = up;
  } else {
    place.itemsUp = {selector, place.isStart ? std::string() : place.title};
  }
  char type = isDoc ? '0' : isSearch ? '7' : '1';
  place.source = gopherUrl(options_.gopher.host, std::to_string(options_.gopher.port), type,
                           query->requestLine);
  return true;
}

MHD_Result Gateway::begin(MHD_Connection* c, Request* r, std::string_view url) {
  if (r->method != MHD_HTTP_METHOD_GET && r->method != MHD_HTTP_METHOD_HEAD) {
    return queuePage(
        c, r, 405,
        messagePage("Method not allowed", "The gateway only answers GET and HEAD requests."));
  }
  Query query;
  if (!plan(c, r, url, &query)) return MHD_YES;
  if (fetches_.size() >= static_cast<size_t>(options_.maxPages)) {
    return queuePage(c, r, 503,
                     messagePage("Busy",
                                 "The gateway is fetching as many pages as it may at "
                                 "once; try again in a moment."));
  }
  r->fetch =
      PageFetch::start(settings_, std::move(query), &fetches_, [c] { MHD_resume_connection(c); });
  return MHD_YES;
}

MHD_Result Gateway::answer(void* cls, MHD_Connection* c, const char* url, const char* method,
                           const char*, const char*, size_t* uploadSize, void** context) {
  auto* self = static_cast<Gateway*>(cls);
  auto* r = static_cast<Request*>(*context);
  if (r == nullptr) {
    // The head is in: its deadline no longer applies.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr && info->socket_context != nullptr) {
      std::lock_guard lock(self->headsMutex_);
      static_cast<Connection*>(info->socket_context)->inHead = false;
    }
    r = new Request;
    r->method = method;
    *context = r;
    ++self->requests_;
    if (self->begin(c, r, url) != MHD_YES) return MHD_NO;
  }
  *uploadSize = 0;  // a body is never read
  if (r->status != 0 || !r->fetch) return MHD_YES;
  int status = 0;
  std::string errorPage;
  if (r->fetch->status(&status, &errorPage, [c] { MHD_suspend_connection(c); }) ==
      PageFetch::Ready::kNotYet) {
    return MHD_YES;
  }
  if (status != 200) return self->queuePage(c, r, static_cast<unsigned>(status), errorPage);
  return self->queueStream(c, r);
}

void Gateway::completed(void* cls, MHD_Connection* c, void** context, MHD_RequestTerminationCode) {
  auto* self = static_cast<Gateway*>(cls);
  auto* r = static_cast<Request*>(*context);
  if (r == nullptr) return;
  *context = nullptr;
  if (r->fetch) r->fetch->abandon();
  std::string target = "?";
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info != nullptr && info->socket_context != nullptr) {
    auto* conn = static_cast<Connection*>(info->socket_context);
    target = conn->target;
    // A kept-alive connection's next request has a deadline of its own.
    std::lock_guard lock(self->headsMutex_);
    conn->inHead = true;
    conn->headStart = Clock::now();
  }
  for (char& ch : target) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  }
  std::printf("qbweb: %u %s %s\n", r->status, r->method.c_str(), target.c_str());
  std::fflush(stdout);
  delete r;
  --self->requests_;
}

void Gateway::notify(void* cls, MHD_Connection* c, void** socketContext,
                     MHD_ConnectionNotificationCode code) {
  auto* self = static_cast<Gateway*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* conn = new Connection;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) conn->fd = ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0);
    conn->headStart = Clock::now();
    *socketContext = conn;
    std::lock_guard lock(self->headsMutex_);
    self->connections_.insert(conn);
    return;
  }
  auto* conn = static_cast<Connection*>(*socketContext);
  if (conn == nullptr) return;
  {
    std::lock_guard lock(self->headsMutex_);
    self->connections_.erase(conn);
  }
  if (conn->fd >= 0) ::close(conn->fd);
  delete conn;
  *socketContext = nullptr;
}

void* Gateway::uriLog(void*, const char* uri, MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info != nullptr && info->socket_context != nullptr) {
    std::string& target = static_cast<Connection*>(info->socket_context)->target;
    target.assign(uri, std::min(std::strlen(uri), kLoggedTargetBytes));
  }
  return nullptr;
}

// The library's reasons when it does not start; once it runs, what it says
// is about single connections that went wrong, which a client can cause at
// will, so it is not written.
void Gateway::log(void* cls, const char* format, va_list args) {
  if (static_cast<Gateway*>(cls)->running_) return;
  std::fputs("qbweb: ", stderr);
  std::vfprintf(stderr, format, args);
}

// Shuts the connections whose request head is late: the library's own
// time-out only bounds each silence, and a client sending one byte at a
// time would never meet it.
void Gateway::watchHeads() {
  auto deadline = std::chrono::milliseconds(options_.headTimeoutMs);
  std::unique_lock lock(headsMutex_);
  while (!stopping_) {
    headsWake_.wait_for(lock, std::chrono::milliseconds(200));
    Clock::time_point now = Clock::now();
    for (Connection* conn : connections_) {
      if (conn->inHead && now - conn->headStart > deadline && conn->fd >= 0) {
        conn->inHead = false;
        ::shutdown(conn->fd, SHUT_RDWR);
      }
    }
  }
}

bool Gateway::start(int listenFd, bool ipv6) {
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (ipv6) flags |= MHD_USE_IPv6;
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &answer, this, MHD_OPTION_EXTERNAL_LOGGER, &log, this,
      MHD_OPTION_LISTEN_SOCKET, listenFd, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(options_.maxClients), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned>(options_.maxPerClient), MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_NOTIFY_COMPLETED, &completed, this, MHD_OPTION_NOTIFY_CONNECTION, &notify, this,
      MHD_OPTION_URI_LOG_CALLBACK, &uriLog, this, MHD_OPTION_END);
  if (daemon_ == nullptr) return false;
  running_ = true;
  headWatcher_ = std::thread([this] { watchHeads(); });
  return true;
}

void Gateway::stop() {
  MHD_quiesce_daemon(daemon_);
  fetches_.cancelAll();
  fetches_.waitUntilEmpty(10000);
  // The pages just ended still go out, each with its note.
  for (int i = 0; i < 100 && requests_ > 0; ++i) ::usleep(50 * 1000);
  {
    std::lock_guard lock(headsMutex_);
    stopping_ = true;
    headsWake_.notify_all();
  }
  headWatcher_.join();
  MHD_stop_daemon(daemon_);
}

// A listening socket on `host` and `port`, or -1 with a line on standard
// error.
int listenOn(const std::string& host, int port, bool* ipv6) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    std::fprintf(stderr, "qbweb: cannot resolve %s\n", host.c_str());
    return -1;
  }
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 511) == 0;
  *ipv6 = found->ai_family == AF_INET6;
  ::freeaddrinfo(found);
  if (!ok) {
    std::fprintf(stderr, "qbweb: cannot listen on %s port %d: %s\n", host.c_str(), port,
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int runGateway(const GatewayOptions& options) {
  GopherAddress address;
  std::string port = std::to_string(options.gopher.port);
  if (!resolveGopherAddress(options.gopher.host, port, &address)) {
    std::fprintf(stderr, "qbweb: cannot resolve the Gopher server %s\n",
                 options.gopher.host.c_str());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Each connection takes two descriptors, each page being fetched two more.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // Every thread started from here on leaves the stop signals to this one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  bool ipv6 = false;
  int listenFd = listenOn(options.listenHost, options.listenPort, &ipv6);
  if (listenFd < 0) return 1;
  Gateway gateway(options, address);
  if (!gateway.start(listenFd, ipv6)) {
    std::fprintf(stderr, "qbweb: the HTTP server does not start\n");
    ::close(listenFd);
    return 1;
  }
  bool bracketed = options.listenHost.find(':') != std::string::npos;
  std::printf("qbweb: http://%s%s%s:%d/ shows gopher://%s:%u/\n", bracketed ? "[" : "",
              options.listenHost.c_str(), bracketed ? "]" : "", options.listenPort,
              options.gopher.host.c_str(), options.gopher.port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  gateway.stop();
  ::close(listenFd);
  return 0;
}

}  // namespace qbweb
