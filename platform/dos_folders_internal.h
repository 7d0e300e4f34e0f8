// The DOS view of host folders, read once per change: for each folder the
// resolver meets, its DOS names and the host name that holds each, built
// from one read of the folder and kept while the folder is unchanged, so a
// lookup is a table look-up. Private to the resolver (platform/dos_drives.cc).
//
// A kept view is used again only while the folder shows the same identity,
// modification and change times (to the nanosecond) and size, and, where
// the host reports every change of a folder as it happens (a local file
// system, where a watch on the folder could be set), no change was reported
// since the read. Elsewhere a view is kept only once the folder has been
// quiet for longer than a timestamp's granularity can hide, so a change in
// the same tick as the last is never missed. What can change without the
// folder changing (an entry's mode, owner and contents) is not kept: the
// resolver checks it on the opened entry every time.
#ifndef QUILLBANK_PLATFORM_DOS_FOLDERS_INTERNAL_H_
#define QUILLBANK_PLATFORM_DOS_FOLDERS_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dosfs {

struct FolderName {
  std::string dosName;
  std::string hostName;
  std::string fcb;    // the DOS name in its 8 + 3 blank-padded form
  bool link = false;  // a symbolic link on the host
};

struct FolderView {
  std::vector<FolderName> names;      // in the order of their DOS names
  std::vector<uint32_t> byExtension;  // indices into names, by extension, then name

  // The name that holds `dosName`; null when none does.
  const FolderName* find(std::string_view dosName) const;
  // The names that match a normalized pattern (see matches() in
  // dos_names.h), in the order of their DOS names. A pattern with a fixed
  // extension costs only the names of that extension.
  std::vector<const FolderName*> matching(std::string_view pattern) const;
};

// The DOS view of the folder open at `dirFd` (a directory opened for
// reading); null when it cannot be read. The view stays valid for as long
// as the caller holds it, whatever is read or forgotten meanwhile.
std::shared_ptr<const FolderView> folderView(int dirFd);
// The view of that folder only where one is kept and still holds; null
// where folderView() would read the folder.
std::shared_ptr<const FolderView> keptFolderView(int dirFd);

// How many times a folder was read from the host (folderReads() of the
// test hooks).
extern uint64_t folderReadCount;
// False: no watch is set, as where the host has none (useFolderWatches() of
// the test hooks).
extern bool folderWatchesAllowed;
// Forgets every kept view (tests, and a drive mapped anew).
void forgetFolderViews();

}  // namespace pc::dosfs

#endif  // QUILLBANK_PLATFORM_DOS_FOLDERS_INTERNAL_H_
