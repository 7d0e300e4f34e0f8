// What the server answers beyond its plain dispatch: the extensions that
// QB_EXTENSIONS turns on (files of every type, "URL:" pages, robots.txt
// and caps.txt), and, always, a Gopher+ client's first request. With no
// extension on, every other request goes to the plain dispatch.
#ifndef QUILLBANK_SERVER_EXTENSIONS_H_
#define QUILLBANK_SERVER_EXTENSIONS_H_

#include <cstdint>
#include <string_view>

#include "support/short_string.h"

constexpr uint8_t kExtensionFiles = 1;
constexpr uint8_t kExtensionUrl = 2;
constexpr uint8_t kExtensionRobots = 4;
constexpr uint8_t kExtensionsAll = kExtensionFiles | kExtensionUrl | kExtensionRobots;

// The extensions turned on; none until loadExtensions.
extern uint8_t enabledExtensions;

// Reads a comma list of "files", "url", "robots" and "all" (blanks around
// a name are ignored, an empty list is none). False for a name it does
// not know, which goes to *unknown; *set is then unchanged.
bool parseExtensions(std::string_view list, uint8_t* set, String255* unknown);

// Whether requests of item type `type` name no file of the server: the
// plain handlers' types, and those of items that are not fetched (error,
// CSO, telnet, info, mirror). The files extension serves every other type.
bool namesNoFile(char type);

// Sets enabledExtensions from QB_EXTENSIONS. A name it does not know stops
// the server (kExitConfiguration), saying which.
void loadExtensions();

// Answers the parsed request when an extension that is on, or the Gopher+
// answer, serves it; true then. False, with nothing sent or logged, when
// the plain dispatch is to serve it.
bool serveExtension();

#endif  // QUILLBANK_SERVER_EXTENSIONS_H_
