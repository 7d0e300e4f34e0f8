/*
 * Turns a TCP library code into readable text by searching a fixed table, with a numeric text for
 * codes the table lacks. The table is constant and the result goes into the caller's string, so
 * calls share no state that changes.
 */
#include "support/error_text.h"

#include <string>

namespace {

// `text` points at a string literal, which lives as long as the program, so rows need no cleanup.
struct ErrorRow {
  int16_t code;
  const char* text;
};

// The search relies on neither order nor gaps, so a row may be added anywhere, but each code
// should appear once because the first match wins.
constexpr ErrorRow kErrorRows[] = {
    {-50, "Open failed"},
    {-51, "Connection closing"},
    {-100, "Network jammed, probable break in wire"},
    {-101, "Could not initialize hardware level network driver"},
    {-102, "ERROR: The conflicting machine is using the same IP number"},
    {-103, "RARP request failed, an IP number is required"},
    {-300, "Bad IP checksum"},
    {-301, "?? IP packet not for me"},
    {-302, "IP packet with options received"},
    {-303, "IP: unknown higher layer protocol"},
    {-304, "IP: fragmented packet received, frags not supported"},
    {-400, "TCP: bad checksum"},
    {-401, "ACK invalid for TCP syn sent"},
    {-403, "TCP in unknown state"},
    {-404, "Invalid port for TCPsend"},
    {-406, "Null port specified for ackandtrans"},
    {-500, "No internal TCP ports available"},
    {-501, "Warning Event queue filled, probably non-fatal"},
    {-504, "Local host or gateway not responding"},
    {-505, "Memory allocation error, cannot open port"},
    {-506, "Not allowed to connect to broadcast address"},
    {-600, "ICMP: Echo reply"},
    {-603, "ICMP: Destination unreachable"},
    {-604, "ICMP: Source Quench"},
    {-605, "ICMP: Redirect, another gateway is more efficient"},
    {-608, "ICMP: Echo requested (ping requested)"},
    {-611, "ICMP: Time Exceeded on Packet"},
    {-612, "ICMP: Parameter problem in IP"},
    {-613, "ICMP: Timestamp request"},
    {-614, "ICMP: Timestamp reply"},
    {-615, "ICMP: Information request"},
    {-616, "ICMP: Information reply"},
    {-699, "ICMP: Checksum error"},
    {-700, "Bad UDP checksum"},
    {-800, "?? Domain: Name request to server failed"},
    {-801, "Domain: Using default domain"},
    {-803, "Domain: UDP name server did not resolve the name"},
    {-804, "Domain: name server failed, unknown reason"},
    {-806, "?? Missing IP number, requires domain lookup"},
    {-900, "BOOTP request failed"},
    {-901, "TPC initialization failed"},
    {-902, "RARP failed"},
};
// A row added or dropped stops the build until this number is changed with it.
static_assert(sizeof kErrorRows / sizeof kErrorRows[0] == 42);

}  // namespace

void tcpErrorText(int16_t code, String255& text) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.code == code) {
      // The assignment replaces whatever the caller's string held before.
      text = row.text;
      return;
    }
  }
  // Positive codes and 0 end up here too, as do gaps in the table: -402 gives "tcpError = -402".
  text = "tcpError = ";
  text.append(std::to_string(code));
}
