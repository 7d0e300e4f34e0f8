// A menu of the site being imported, as its author wrote it in one of the
// menu syntaxes of other Gopher servers (gophermap, .Links/.cap/.names,
// .gph), before anything is renamed or re-addressed. The parsers fill it;
// the import turns it into an INDEX.GOP. Below it, what every parser reads
// the same way: addresses, paths of the site, and the lines of a file.
#ifndef QUILLBANK_TOOLS_QBSITE_FORMATS_SOURCE_MENU_H_
#define QUILLBANK_TOOLS_QBSITE_FORMATS_SOURCE_MENU_H_

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qbsite {

// Something of the source the import cannot carry over as written; `line`
// is 0 for a whole file.
struct Problem {
  std::string file;  // from the source's root, "/" between folders
  int line = 0;
  std::string text;
};

enum class EntryKind {
  kItem,     // a menu item of the site or of another server
  kInfo,     // a line of text (item type i)
  kListing,  // the folder's entries that the menu does not name, in their order
};

// Stands for "the type of the file it names, as its content says".
constexpr char kTypeByContent = '\0';

struct SourceEntry {
  EntryKind kind = EntryKind::kInfo;
  char type = 'i';  // kTypeByContent: decided from the file
  std::string display;
  std::string selector;  // as written: a path of the site, or anything for another server
  std::string host;      // empty when the source names no host (the site itself)
  std::string port;      // empty when the source names no port
  int position = 0;      // asked-for place in the menu from 1; 0 when none
  std::string file;      // where it was written, for reports
  int line = 0;
};

struct SourceMenu {
  std::vector<SourceEntry> entries;             // in menu order
  std::vector<std::string> hidden;              // names of the folder kept out of a listing
  std::map<std::string, char> typeByExtension;  // lower-case extension without its dot
  std::vector<Problem> problems;
};

// The address a site was served at before the import.
struct OldAddress {
  std::string host;
  std::string port = "70";
};

// "HOST[:PORT]" (an IPv6 address bare or in brackets), the port 70 when
// none is given; false, *out unchanged, when `text` is not one.
bool parseOldAddress(std::string_view text, OldAddress* out);

// Whether a link with this host and port (as written, either may be empty)
// leads to the site itself: no host at all, the old address (a missing port
// meaning the old one), or the loopback names with the old port. Host names
// compare without regard to case.
bool isSelfLink(std::string_view host, std::string_view port, const OldAddress& from);

// The part of the folder path `dir` ("" for the root, "/" between folders)
// and a selector of the site (absolute from "/" or relative to `dir`) that
// it names from the source's root, with "." and ".." applied and no
// trailing "/". False when it climbs above the root.
bool sitePathOf(std::string_view dir, std::string_view selector, std::string* path);

// Whether `text` is a port number from 1 to 65535, in digits only.
bool isPort(std::string_view text);

// A selector of the site without the item type that some servers put in
// front of the path ("0/docs/a.txt" for "/docs/a.txt"); others unchanged.
std::string_view withoutTypePrefix(char type, std::string_view selector);

// The lines of a source file one at a time, each without its LF or CR LF,
// numbered from 1: a last line without an LF is a line, and nothing after
// a last LF is. REQUIRES: `text` outlives the reader.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}

  // Stores the next line in *line; false, *line unchanged, after the last.
  bool next(std::string_view* line);
  // The number of the line last given; 0 before the first.
  int number() const { return number_; }
  // What follows the line last given and its LF.
  std::string_view rest() const { return text_.substr(std::min(pos_, text_.size())); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int number_ = 0;
};

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_FORMATS_SOURCE_MENU_H_
