// robots.txt and caps.txt: the two bare selectors that crawlers and
// clients of today ask any Gopher server for.
#ifndef QUILLBANK_SERVER_ROBOTS_H_
#define QUILLBANK_SERVER_ROBOTS_H_

// True when the request line (up to its TAB) is "robots.txt" or "caps.txt".
bool robotsOrCapsRequest();

// True when the request is one of them and the start directory holds
// ROBOTS.TXT or CAPS.TXT: that file has then been sent as a document.
// False, with nothing sent, otherwise.
bool serveRobotsOrCaps();

#endif  // QUILLBANK_SERVER_ROBOTS_H_
