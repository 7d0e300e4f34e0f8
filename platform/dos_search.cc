// Find first and find next.
#include "platform/dos_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/dos_drives.h"
#include "platform/dos_drives_internal.h"
#include "platform/dos_names.h"

namespace pc {

// The record is emptied before the pattern is parsed, so after a failure here findNext gives
// kDosNoMoreFiles instead of entries left from an earlier search.
int16_t findFirst(std::string_view pattern, uint8_t attributes, SearchRec& rec) {
  rec.pending.clear();
  rec.next = 0;
  rec.wanted = attributes;
  size_t cut = pattern.find_last_of('\\');
  if (cut == std::string_view::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
  std::string_view last = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  std::string_view folder = cut == std::string_view::npos ? "" : pattern.substr(0, cut + 1);
  dosfs::Path p;
  if (int16_t rc = dosfs::parse(folder, p); rc != kDosOk) return rc;
  if (last.empty() || last == "." || last == ".." || dosfs::holdsControl(last)) {
    return kDosNoMoreFiles;
  }
  const dosfs::Drive& d = dosfs::drive(p.drive);
  std::string dir;
  if (int16_t rc = dosfs::walkDirectory(d, p.parts, p.parts.size(), dir); rc != kDosOk) {
    return rc;
  }
  for (const dosfs::Entry& e : dosfs::listDirectory(d, dir, dosfs::normalize(last))) {
    // The 32-bit size stops at 2147483647 for larger files; the stamp keeps the whole size.
    int32_t size = e.st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e.st.st_size);
    FileStamp stamp{static_cast<uint64_t>(e.st.st_dev), static_cast<uint64_t>(e.st.st_ino),
                    static_cast<int64_t>(e.st.st_size),
                    static_cast<int64_t>(e.st.st_mtim.tv_sec) * 1000000000 + e.st.st_mtim.tv_nsec};
    rec.pending.push_back({e.dosName, dosfs::attributesOf(e.st), size, stamp});
  }
  return findNext(rec);
}

int16_t findNext(SearchRec& rec) {
  while (rec.next < rec.pending.size()) {
    const SearchRec::Found& found = rec.pending[rec.next++];
    // Each hidden, system or directory bit the entry has must be in the wanted mask: a hidden
    // directory needs both bits asked for. The index has already moved on, so a skipped entry is
    // not looked at again.
    if ((found.attr & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~rec.wanted) != 0) continue;
    rec.name = found.name;
    rec.attr = found.attr;
    rec.size = found.size;
    rec.stamp = found.stamp;
    return kDosOk;
  }
  return kDosNoMoreFiles;
}

}  // namespace pc
