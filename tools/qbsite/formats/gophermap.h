// The gophermap, the menu file most Gopher servers read: one menu line per
// line, "Xdisplay<TAB>selector<TAB>host<TAB>port" with fields left out at
// the end, and directives for the server in lines without a TAB:
//   !title     the menu's title          #comment   not shown
//   -name      keeps name out of a listing
//   :ext=X     item type X for the listing's files ending in .ext
//   =file      the lines of another gophermap of the tree, in its place
//   *          the folder's other entries, then the end of the menu
//   .          the end of the menu
// Any other line without a TAB is a line of text. Programs (an executable
// "=file", "=command args") are never run: each is reported and leaves a
// line of text saying what is missing.
#ifndef QUILLBANK_TOOLS_QBSITE_FORMATS_GOPHERMAP_H_
#define QUILLBANK_TOOLS_QBSITE_FORMATS_GOPHERMAP_H_

#include <functional>
#include <string>
#include <string_view>

#include "tools/qbsite/formats/source_menu.h"

namespace qbsite {

// What "=target" names, as the tree holds it.
struct Inclusion {
  enum class Kind {
    kText,     // a gophermap to read: `text` holds it
    kProgram,  // an executable file
    kMissing,  // nothing of that name
    kOutside,  // a name that leaves the source, or a link
    kNotFile,  // a folder or a special file
    kTooLarge,
  };
  Kind kind = Kind::kMissing;
  std::string path;  // from the source's root, for reports and further inclusions
  std::string text;
};

// Looks up `target` as written in the gophermap `fromFile` (relative names
// from that file's folder).
using IncludeReader =
    std::function<Inclusion(const std::string& fromFile, const std::string& target)>;

// Whether a file that should hold a menu holds binary data (a NUL byte)
// instead: an image or archive under a menu's name, never read as lines.
bool holdsBinary(std::string_view text);

// Gophermaps included into one another no deeper than this.
constexpr int kMaxIncludeDepth = 8;

// Reads the gophermap `text`, found at `file` of the source. Every
// directive or line it cannot carry over is a Problem of the result, with
// the file and line it came from; none of them becomes a menu line as
// written.
SourceMenu parseGophermap(const std::string& file, std::string_view text,
                          const IncludeReader& include);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_FORMATS_GOPHERMAP_H_
