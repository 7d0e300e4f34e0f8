#include "tools/qbweb/gateway.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tools/qbweb/html.h"

namespace qbweb {

namespace {

constexpr size_t kMaxRequestLine = 255;  // what the server reads of a request
constexpr std::string_view kMissingFile = "Server: cannot find file ";
constexpr const char* kHtml = "text/html; charset=utf-8";

void sendPage(httplib::Response& res, int status, std::string_view heading, std::string_view text) {
  res.status = status;
  res.set_content(messagePage(heading, text), kHtml);
}

// What a request of the browser asks the Gopher server.
struct Query {
  std::string request_line;
  std::string heading;
  std::string source;  // the gopher:// URL of the page
  PageKind kind = PageKind::kMenu;
};

// A page being streamed: its writer, the Gopher reply it is made of, and
// the lines read before streaming began.
struct Stream {
  std::unique_ptr<GopherClient> client;
  PageWriter page;
  std::vector<std::string> early_lines;
  bool begun = false;
  size_t max_reply = 0;
};

std::string endNote(GopherStatus status, size_t max_reply) {
  switch (status) {
    case GopherStatus::kEnd:
      return "The server closed the connection before the end of the reply.";
    case GopherStatus::kFull:
      return "The reply is longer than " + std::to_string(max_reply) +
             " bytes; the rest is not shown.";
    case GopherStatus::kTimeout:
      return "The server stopped sending; the page ends here.";
    case GopherStatus::kCancelled:
      return "The gateway is stopping; the page ends here.";
    default:
      return "The connection to the server broke; the page ends here.";
  }
}

// One step of a stream: the lines there are, or the end of the page.
bool streamStep(Stream& s, httplib::DataSink& sink) {
  std::string out;
  if (!s.begun) {
    s.begun = true;
    out = s.page.begin();
    for (const std::string& l : s.early_lines) out += s.page.line(l);
  } else {
    std::string line;
    GopherStatus status = s.client->nextLine(&line);
    if (status != GopherStatus::kLine) {
      out = s.page.finish(endNote(status, s.max_reply));
      bool ok = sink.write(out.data(), out.size());
      sink.done();
      return ok;
    }
    out = s.page.line(line);
    // Whatever else has arrived goes in the same chunk.
    while (!s.page.ended() && s.client->nextLine(&line, false) == GopherStatus::kLine) {
      out += s.page.line(line);
    }
  }
  if (s.page.ended()) {
    s.client.reset();
    out += s.page.finish({});
    bool ok = sink.write(out.data(), out.size());
    sink.done();
    return ok;
  }
  return sink.write(out.data(), out.size());
}

class Gateway {
 public:
  Gateway(const GatewayOptions& options, GopherAddress address, int cancel_fd)
      : options_(options), address_(address), cancel_fd_(cancel_fd) {}

  void install(httplib::Server& server);

 private:
  void serve(const Query& query, httplib::Response& res) const;
  // False (and the error page in `res`) when the request cannot be sent.
  bool makeQuery(const httplib::Request& req, Query* query, httplib::Response& res) const;

  const GatewayOptions& options_;
  GopherAddress address_;
  int cancel_fd_;
};

void Gateway::install(httplib::Server& server) {
  server.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; "
       "frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-cache"},
  });
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET") {
      res.set_header("Allow", "GET");
      sendPage(res, 405, "Method not allowed", "The gateway only answers GET requests.");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The library would compress a streamed page as one block, holding every
    // line back until the end; pages go out as they are instead. The request
    // is the library's own object, not a constant one.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.status != 404)
          return httplib::Server::HandlerResponse::Unhandled;
        sendPage(res, 404, "Not found", "The gateway has no such page.");
        return httplib::Server::HandlerResponse::Handled;
      }));
  for (const char* path : {"/", "/menu", "/doc", "/search"}) {
    server.Get(path, [this](const httplib::Request& req, httplib::Response& res) {
      Query query;
      if (makeQuery(req, &query, res)) serve(query, res);
    });
  }
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::string target = req.target;
    for (char& c : target) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    std::printf("qbweb: %d %s %s\n", res.status, req.method.c_str(), target.c_str());
    std::fflush(stdout);
  });
}

bool Gateway::makeQuery(const httplib::Request& req, Query* query, httplib::Response& res) const {
  std::string selector = req.get_param_value("s");
  std::string words = req.get_param_value("q");
  query->request_line = selector;
  query->kind = req.path == "/doc" ? PageKind::kDocument : PageKind::kMenu;
  if (req.path == "/search") {
    if (!req.has_param("q")) {
      res.set_content(searchFormPage(selector), kHtml);
      return false;
    }
    query->request_line += "\t" + words;
  }
  if (query->request_line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    sendPage(res, 400, "Bad request", "A selector or a search cannot hold a line end or a NUL.");
    return false;
  }
  if (query->request_line.size() > kMaxRequestLine) {
    sendPage(res, 414, "Request too long",
             "A Gopher request holds at most 255 characters, selector and search words together.");
    return false;
  }
  if (req.path == "/search") {
    query->heading = "Search: " + words;
  } else if (selector.size() > 1) {
    query->heading = selector.substr(1);  // the path, without the item type
  } else {
    query->heading = req.path == "/doc" ? "Document" : "Start menu";
  }
  char type = req.path == "/doc" ? '0' : req.path == "/search" ? '7' : '1';
  query->source = gopherUrl(options_.gopher.host, std::to_string(options_.gopher.port), type,
                            query->request_line);
  return true;
}

void Gateway::serve(const Query& query, httplib::Response& res) const {
  auto client = std::make_unique<GopherClient>(options_.limits, cancel_fd_);
  std::string first;
  GopherStatus status = client->open(address_, query.request_line);
  if (status == GopherStatus::kLine) status = client->nextLine(&first);
  std::string seconds = std::to_string(options_.limits.idle_ms / 1000);
  switch (status) {
    case GopherStatus::kLine:
    case GopherStatus::kFull:
      break;
    case GopherStatus::kTimeout:
      return sendPage(res, 504, "The Gopher server is slow",
                      "The Gopher server did not answer within " + seconds +
                          " seconds. It serves one reader at a time; try again in a moment.");
    case GopherStatus::kEnd:
      return sendPage(res, 502, "No reply",
                      "The Gopher server closed the connection without a reply.");
    case GopherStatus::kCancelled:
      return sendPage(res, 503, "Stopping", "The gateway is stopping.");
    case GopherStatus::kFailed:
      return sendPage(res, 502, "The Gopher server cannot be reached",
                      "The gateway cannot reach its Gopher server. It may be down.");
  }

  auto stream = std::make_shared<Stream>(
      Stream{nullptr,
             PageWriter(query.kind, options_.gopher, query.heading, query.source),
             {},
             false,
             options_.limits.max_reply});
  if (status == GopherStatus::kLine) stream->early_lines.push_back(first);
  // The server's answer for a missing document is one line and the end.
  if (query.kind == PageKind::kDocument && first.starts_with(kMissingFile)) {
    std::string second;
    if (client->nextLine(&second) == GopherStatus::kLine) {
      if (second == ".") return sendPage(res, 404, "Not found", first);
      stream->early_lines.push_back(second);
    }
  }
  stream->client = std::move(client);
  res.set_chunked_content_provider(
      kHtml, [stream](size_t, httplib::DataSink& sink) { return streamStep(*stream, sink); });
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
  // A pipe that becomes readable when the gateway stops ends every wait on
  // the Gopher server at once.
  int cancel[2];
  if (::pipe2(cancel, O_CLOEXEC) != 0) {
    std::perror("qbweb: pipe");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  Gateway gateway(options, address, cancel[0]);
  gateway.install(server);
  server.set_read_timeout(5);
  server.set_write_timeout(10);
  server.set_keep_alive_timeout(2);
  server.set_payload_max_length(4096);
  if (!server.bind_to_port(options.listen_host, options.listen_port)) {
    std::fprintf(stderr, "qbweb: cannot listen on %s port %d\n", options.listen_host.c_str(),
                 options.listen_port);
    return 1;
  }

  std::atomic<bool> stopping = false;
  std::thread watcher([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    stopping = true;
    (void)!::write(cancel[1], "x", 1);
    server.stop();
  });
  bool ipv6 = options.listen_host.find(':') != std::string::npos;
  std::printf("qbweb: http://%s%s%s:%d/ shows gopher://%s:%u/\n", ipv6 ? "[" : "",
              options.listen_host.c_str(), ipv6 ? "]" : "", options.listen_port,
              options.gopher.host.c_str(), options.gopher.port);
  std::fflush(stdout);
  bool served = server.listen_after_bind();
  if (!stopping) ::kill(::getpid(), SIGTERM);  // lets the watcher end
  watcher.join();
  ::close(cancel[0]);
  ::close(cancel[1]);
  return served || stopping ? 0 : 1;
}

}  // namespace qbweb
