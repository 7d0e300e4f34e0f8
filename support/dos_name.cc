/*
 * Cuts a path at its last separator and the first dot after it, leaving ShortString to shorten
 * each part.
 */
#include "support/dos_name.h"

void splitPath(std::string_view path, ShortString<kDosDirectoryCapacity>& dir, ShortString<8>& name,
               ShortString<4>& ext) {
  size_t nameStart = path.find_last_of("\\:");
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  std::string_view rest = path.substr(nameStart);
  // "C:\A.B\C.D.TXT" gives name "C" and extension ".D.T".
  size_t dot = rest.find('.');
  dir = path.substr(0, nameStart);
  name = rest.substr(0, dot);
  if (dot == std::string_view::npos) {
    ext.clear();
  } else {
    ext = rest.substr(dot);
  }
}
