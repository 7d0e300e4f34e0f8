// The menus of the older servers, made from a folder's own entries and
// three kinds of dot file, each a list of records of "Key=value" lines
// (a blank line, or a key given twice, starts the next record; "#" lines
// are comments):
//   .Links      links to add: Name=, Type=, Path=, Host=, Port= ("+" for
//               the server itself), Numb=
//   .names      for entries of the folder named by Path= ("./name"): the
//               Name= shown, the Type= given, the place Numb=
//   .cap/NAME   the same for the entry NAME alone
// Entries whose names begin with "." are not listed. The menu lists the
// entries and links by name, then moves those with a Numb= to that place.
#ifndef QUILLBANK_TOOLS_QBSITE_FORMATS_LINKS_H_
#define QUILLBANK_TOOLS_QBSITE_FORMATS_LINKS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qbsite/formats/source_menu.h"

namespace qbsite {

struct LinksFolder {
  struct Entry {
    std::string name;
    bool folder = false;
  };
  struct File {
    std::string path;  // from the source's root, for reports
    std::string text;
  };
  std::string dir;                   // the folder, from the source's root ("" for the root)
  std::vector<Entry> entries;        // what the folder holds, dot names left out
  std::vector<File> links;           // its .Links files
  std::vector<File> names;           // its .names file, if any
  std::map<std::string, File> caps;  // .cap/NAME by NAME
};

// Whether `text` reads as records of this style (its first line that is
// neither blank nor a comment is "Key=value" with a key of the style).
bool looksLikeLinks(std::string_view text);

// The folder's menu: every entry (type kTypeByContent unless a record
// gives one, folders 1) with a relative selector of its name, and every
// link, in menu order. Records that name nothing, keys the style does not
// have and values that cannot be used are Problems; none of them is shown.
SourceMenu buildLinksMenu(const LinksFolder& folder);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_FORMATS_LINKS_H_
