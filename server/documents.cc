#include "server/documents.h"

String255 expandPath(std::string_view path) { return String255(path); }

bool changeDirectory(std::string_view) { return false; }

String255 readTextLine(pc::TextFile&) { return String255(); }

void serveMenu() {}

void serveDocument(const String255&) {}
