/*
 * Turns a SourceMenu into the text of an INDEX.GOP. writeMenu takes the entries in order, lets
 * asSiteItem rewrite gopher URLs that point at the old address, and hands the result to a Writer,
 * which holds the growing text and reports what it drops or shortens. Items of the site pass
 * through siteTarget, which finds the imported entry, then listedType, which settles the type,
 * then selectorOf, which builds the new selector. A listing goes through listed, which uses the
 * same siteTarget to leave out entries the menu already links.
 */
#include "tools/qbsite/formats/menu_writer.h"

#include <set>
#include <string>

#include "support/short_string.h"

namespace qbsite {
namespace {

// The server reads and sends menu lines of at most this many characters.
constexpr size_t kLineBytes = String255::kCapacity;

// The names under which a folder's menu is served by other servers: a link
// to one of them is a link to its folder.
constexpr std::string_view kMenuFiles[] = {"gophermap", "index.gph"};

// Display text as one field: TABs become the blanks they stood for, other
// control characters a "?".
std::string displayText(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A TAB separates the fields of a menu line, so one inside the text would shift the selector.
    // It gives at least one blank and fills to the next multiple of 8: "ab", TAB, "c" becomes
    // "ab", six blanks and "c".
    if (c == '\t') {
      do {
        out += ' ';
      } while (out.size() % 8 != 0);
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

// At most `bytes` of `s`, not cutting a UTF-8 character.
size_t cutAt(std::string_view s, size_t bytes) {
  if (s.size() <= bytes) return s.size();
  // s[n] is the first byte left out. If it continues a character, n steps back to where that
  // character begins: with a two-byte character at 4 and 5, a limit of 5 gives 4.
  size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%20" and the like as the bytes they stand for; empty when there are none.
std::string percentDecoded(std::string_view s) {
  std::string out;
  bool any = false;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept: "%41" becomes 4 * 16 + 1 = 65, "A", while
    // "%4" stays.
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
      any = true;
    } else {
      out += s[i];
    }
  }
  return any ? out : "";
}

// Collects the menu in out_, holding each line to kLineBytes before its CR LF. The problem list is
// not owned and must outlive the writer; take() moves the text out, so it comes last.
class Writer {
 public:
  Writer(const NewAddress& to, std::vector<Problem>* problems) : to_(to), problems_(problems) {}

  void info(std::string_view text, char type) {
    // A long text goes on as many lines as it needs, not cut.
    constexpr std::string_view kTail = "\tfake\t(NULL)\t0";
    // The type takes 1 byte and the tail 14, which leaves 255 - 1 - 14 = 240 for text. The loop
    // tests at its end, so an empty text still gives one line.
    size_t room = kLineBytes - 1 - kTail.size();
    std::string shown = displayText(text);
    std::string_view rest = shown;
    do {
      size_t n = cutAt(rest, room);
      out_ += type;
      out_ += rest.substr(0, n);
      out_ += std::string(kTail) + "\r\n";
      rest.remove_prefix(n);
    } while (!rest.empty());
  }

  void item(char type, std::string_view display, const std::string& selector,
            const std::string& host, const std::string& port, const SourceEntry* at) {
    std::string tail = "\t" + selector + "\t" + host + "\t" + port;
    // A selector is never shortened, since the rest would name something else. The 2 stands for
    // the type and one character of display text, so `room` below is at least 1 and the unsigned
    // subtraction cannot wrap.
    if (selector.find_first_of("\t\r\n") != std::string::npos || tail.size() + 2 > kLineBytes) {
      problem(at,
              "a menu line the server cannot send whole (selector \"" + selector + "\"): left out");
      return;
    }
    std::string shown = displayText(display);
    size_t room = kLineBytes - 1 - tail.size();
    size_t n = cutAt(shown, room);
    if (n < shown.size()) {
      problem(at, "display text cut to " + std::to_string(n) +
                      " characters: the server sends 255 per menu line");
    }
    out_ += type;
    out_ += shown.substr(0, n);
    out_ += tail + "\r\n";
  }

  void self(char type, std::string_view display, const std::string& selector,
            const SourceEntry* at) {
    item(type, display, selector, to_.host, to_.port, at);
  }

  // File and line are copied out of `at`, so a caller may pass the address of a local entry, as
  // writeMenu does.
  void problem(const SourceEntry* at, std::string text) {
    problems_->push_back(
        {at != nullptr ? at->file : "", at != nullptr ? at->line : 0, std::move(text)});
  }

  std::string take() { return std::move(out_); }

 private:
  NewAddress to_;
  std::vector<Problem>* problems_;
  std::string out_;
};

// The type a ":ext=X" of the menu gives a listed file, else none.
char mappedType(const SourceMenu& menu, const ImportedEntry& e) {
  size_t dot = e.name.rfind('.');
  // A name whose only dot comes first has no extension. Otherwise the last one counts, in lower
  // case like the keys: "a.tar.GZ" looks up "gz".
  if (e.folder || dot == std::string::npos || dot == 0) return kTypeByContent;
  std::string ext;
  for (char c : e.name.substr(dot + 1))
    ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  auto it = menu.typeByExtension.find(ext);
  return it == menu.typeByExtension.end() ? kTypeByContent : it->second;
}

// DOCS\A.TXT gives "0DOCS\A.TXT" as type 0 and "7\DOCS\A.TXT" as type 7; the root folder, whose
// path is empty, gives just "1".
std::string selectorOf(const ImportedEntry& e, char type) {
  // A search program runs in its own directory, so its path starts at the
  // root.
  return std::string(1, type) + (type == '7' ? "\\" : "") + e.dosPath;
}

// A "URL:gopher://HOST[:PORT]/Tselector" link to the old address is an
// item of the site of type T; any other entry stays as it is.
SourceEntry asSiteItem(const SourceEntry& e, const OldAddress& from) {
  constexpr std::string_view kPrefix = "URL:gopher://";
  if (e.kind != EntryKind::kItem || !e.selector.starts_with(kPrefix)) return e;
  std::string_view rest = std::string_view(e.selector).substr(kPrefix.size());
  size_t slash = rest.find('/');
  OldAddress at;
  // parseOldAddress fills in port 70 when the URL has none, so such a URL matches only a site
  // whose old port was 70.
  if (!parseOldAddress(rest.substr(0, slash), &at) || !isSelfLink(at.host, at.port, from)) {
    return e;
  }
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  SourceEntry site = e;
  // The path "0/docs/a.txt" gives type 0 and selector "/docs/a.txt"; an empty path gives type 1
  // and "/". With the host cleared below, isSelfLink accepts the result as the site's own.
  site.type = path.empty() ? '1' : path[0];
  site.selector = path.size() > 1 ? std::string(path.substr(1)) : "/";
  site.host.clear();
  site.port.clear();
  return site;
}

}  // namespace

// False covers both links to other servers and items of the site that are not followed by path, so
// writeMenu asks isSelfLink first to tell them apart.
bool isSitePath(const SourceEntry& e, const OldAddress& from) {
  if (e.kind != EntryKind::kItem || !isSelfLink(e.host, e.port, from)) return false;
  if (e.type == '8' || e.type == 'T' || e.type == '2' || e.type == '+') return false;
  return !e.selector.starts_with("URL:");
}

const ImportedEntry* siteTarget(const SourceEntry& e, const std::string& dir,
                                const EntryFinder& find) {
  // The selector as written goes first, so a file whose name really contains "%20" is found under
  // that name. percentDecoded returns an empty string when it changed nothing, which skips the
  // second try.
  for (const std::string& sel : {e.selector, percentDecoded(e.selector)}) {
    if (sel.empty()) continue;
    std::string path;
    if (!sitePathOf(dir, withoutTypePrefix(e.type, sel), &path)) continue;
    if (const ImportedEntry* found = find(path)) return found;
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // Reached only when nothing was found at the path itself: "docs/gophermap" then leads to
    // "docs", and a bare "gophermap" to the root.
    for (std::string_view menu : kMenuFiles) {
      if (last == menu) {
        if (const ImportedEntry* folder =
                find(slash == std::string::npos ? "" : path.substr(0, slash))) {
          return folder;
        }
      }
    }
  }
  return nullptr;
}

std::vector<const ImportedEntry*> listed(const SourceMenu& menu, const std::string& dir,
                                         const std::vector<const ImportedEntry*>& entries,
                                         const OldAddress& from, const EntryFinder& find) {
  // Entries are matched by address, so `find` must return the same objects that `entries` points
  // to; otherwise a linked entry would be listed again. A null from a dead link matches none of
  // them.
  std::set<const ImportedEntry*> named;
  for (const SourceEntry& written : menu.entries) {
    SourceEntry e = asSiteItem(written, from);
    if (isSitePath(e, from)) named.insert(siteTarget(e, dir, find));
  }
  std::set<std::string> hidden(menu.hidden.begin(), menu.hidden.end());
  std::vector<const ImportedEntry*> out;
  for (const ImportedEntry* e : entries) {
    if (named.count(e) == 0 && hidden.count(e->name) == 0) out.push_back(e);
  }
  return out;
}

char listedType(char linked, const ImportedEntry& target) {
  if (target.folder) return '1';
  if (linked == '7') return '7';
  if (target.text) return '0';
  if (linked == kTypeByContent || linked == '0' || linked == '1') return target.type;
  return linked;
}

std::string writeMenu(const SourceMenu& menu, const std::string& dir,
                      const std::vector<const ImportedEntry*>& entries, const EntryFinder& find,
                      const OldAddress& from, const NewAddress& to,
                      std::vector<Problem>* problems) {
  Writer w(to, problems);
  for (const SourceEntry& written : menu.entries) {
    SourceEntry e = asSiteItem(written, from);
    switch (e.kind) {
      case EntryKind::kInfo:
        w.info(e.display, e.type == '3' ? '3' : 'i');
        break;
      case EntryKind::kListing:
        for (const ImportedEntry* l : listed(menu, dir, entries, from, find)) {
          // The menu's extension mapping takes the place of the author's link type, so listedType
          // can still overrule it: text mapped to 9 is listed as 0.
          char type = listedType(mappedType(menu, *l), *l);
          w.self(type, l->name, selectorOf(*l, type), &e);
        }
        break;
      case EntryKind::kItem: {
        if (!isSelfLink(e.host, e.port, from)) {
          w.item(e.type, e.display, e.selector, e.host, e.port.empty() ? "70" : e.port, &e);
          break;
        }
        // These items keep their selector and type and get only the new address.
        if (!isSitePath(e, from)) {
          w.self(e.type, e.display, e.selector, &e);
          break;
        }
        const ImportedEntry* t = siteTarget(e, dir, find);
        if (t == nullptr) {
          w.problem(&e, "\"" + e.selector + "\" leads to nothing the source holds: left out");
          break;
        }
        char type = listedType(e.type, *t);
        // This is only a note: the item is still written, with the corrected type.
        if (e.type != kTypeByContent && e.type != type) {
          w.problem(&e, std::string("type ") + e.type + " for " +
                            (t->sourcePath.empty() ? "/" : t->sourcePath) + ", which " +
                            (t->folder ? std::string("is a folder")
                             : t->text ? std::string("is text")
                                       : "holds " + t->label) +
                            ": listed as type " + std::string(1, type));
        }
        w.self(type, e.display, selectorOf(*t, type), &e);
        break;
      }
    }
  }
  return w.take();
}

}  // namespace qbsite
