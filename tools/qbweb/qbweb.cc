// qbweb: the site of a Gopher server in any web browser. A small HTTP
// server that answers each page by asking its one Gopher server.
//
//   qbweb [--listen HOST:PORT] [--gopher HOST:PORT] [--timeout SECONDS]
//         [--max-reply BYTES] [--max-clients N] [--max-per-client N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/qbweb/gateway.h"

namespace {

// Turns the command line into one GatewayOptions and hands it to runGateway, whose result becomes
// the exit status. Apart from the help flags, options come in pairs, a name and then its value,
// and parseHostPort or parseNumber checks the value. The first bad argument ends the program with
// status 2, before the gateway starts. A repeated option overwrites the earlier one.
constexpr const char* kUsage =
    "usage: qbweb [--listen HOST:PORT] [--gopher HOST:PORT] [--timeout SECONDS]\n"
    "             [--max-reply BYTES] [--max-clients N] [--max-per-client N]\n"
    "  --listen          where the web pages are served (127.0.0.1:8070)\n"
    "  --gopher          the Gopher server, named as its menus name it (127.0.0.1:70)\n"
    "  --timeout         the longest silence of the Gopher server (30)\n"
    "  --max-reply       where a reply is cut (262144)\n"
    "  --max-clients     connections at once (1000)\n"
    "  --max-per-client  connections at once from one address (32)\n";

// A decimal number from `min` to `max`; false for anything else.
bool parseNumber(std::string_view text, long min, long max, long* out) {
  // Nine digits at most keep n below 1000000000, which fits even a 32-bit long, so the loop cannot
  // overflow.
  if (text.empty() || text.size() > 9) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < min || n > max) return false;
  *out = n;
  return true;
}

// HOST:PORT, or [IPV6]:PORT; the host comes back without brackets.
bool parseHostPort(std::string_view text, std::string* host, long* port) {
  // The last colon divides, since an IPv6 host has its own: "[::1]:70" gives "[::1]" and "70".
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view h = text.substr(0, colon);
  if (h.front() == '[') {
    // Three characters is the least that leaves a host between the brackets, so "[]" fails.
    if (h.size() < 3 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    // Without brackets "::1:70" could be an address alone or an address and a port.
    return false;
  }
  // Checked before the host is written, so a bad port leaves *host as it was.
  if (!parseNumber(text.substr(colon + 1), 1, 65535, port)) return false;
  *host = std::string(h);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qbweb::GatewayOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "qbweb: %s needs a value\n%s", argv[i], kUsage);
      return 2;
    }
    // From here argv[i - 1] is the name and argv[i] the value, as the messages below expect.
    std::string_view value = argv[++i];
    long n = 0;
    bool ok = false;
    if (arg == "--listen") {
      ok = parseHostPort(value, &options.listenHost, &n);
      options.listenPort = static_cast<int>(n);
    } else if (arg == "--gopher") {
      ok = parseHostPort(value, &options.gopher.host, &n);
      options.gopher.port = static_cast<uint16_t>(n);
    } else if (arg == "--timeout") {
      ok = parseNumber(value, 1, 3600, &n);
      // Seconds become milliseconds; the limit of 3600 gives 3600000, well within an int.
      options.limits.idleMs = static_cast<int>(n * 1000);
    } else if (arg == "--max-reply") {
      ok = parseNumber(value, 1, 64L * 1024 * 1024, &n);
      options.limits.maxReplyBytes = static_cast<size_t>(n);
    } else if (arg == "--max-clients") {
      ok = parseNumber(value, 1, 100000, &n);
      options.maxClients = static_cast<int>(n);
    } else if (arg == "--max-per-client") {
      ok = parseNumber(value, 1, 100000, &n);
      options.maxPerClient = static_cast<int>(n);
    } else {
      std::fprintf(stderr, "qbweb: unknown option %s\n%s", argv[i - 1], kUsage);
      return 2;
    }
    // A failed parse may have stored a port or limit of 0 above; returning here keeps it from
    // being used.
    if (!ok) {
      std::fprintf(stderr, "qbweb: bad value for %s: %s\n", argv[i - 1], argv[i]);
      return 2;
    }
  }
  return qbweb::runGateway(options);
}
