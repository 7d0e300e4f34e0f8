// Kept folder views. A lookup costs an fstat of the folder and, where a
// watch is set, one read of the watch queue; a folder is read again only
// when either says it changed.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "platform/dos_folders_internal.h"
#include "platform/dos_names.h"

namespace pc::dosfs {
namespace {

// Longer than any timestamp granularity of a file system we may meet (two
// seconds on FAT, one on some others), with room for a coarse clock.
constexpr int64_t kQuietNs = 3'000'000'000;
// What is kept at most; the least recently used views go first.
constexpr size_t kMaxFolders = 256;
constexpr size_t kMaxNames = 65536;

struct Stamp {
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  int64_t size = 0;
  bool operator==(const Stamp&) const = default;
};

int64_t ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

Stamp stampOf(const struct stat& st) {
  return {ns(st.st_mtim), ns(st.st_ctim), static_cast<int64_t>(st.st_size)};
}

using Key = std::pair<dev_t, ino_t>;

struct Kept {
  Stamp stamp;
  bool trusted = false;  // may be used again while the stamp holds
  int watch = -1;
  uint64_t lastUse = 0;
  std::shared_ptr<const FolderView> view;
};

std::map<Key, Kept> kept;
std::map<int, Key> watched;  // watch descriptor -> folder
size_t keptNames = 0;
uint64_t useCount = 0;
int notifyFd = -2;  // -2: not opened yet; -1: the host has none for us
// Set in a child after fork: the queue is its parent's, and what the child
// read from it the parent would never see, so the child opens its own.
bool inheritedQueue = false;

// File systems on which every change of a folder passes through this
// kernel, so that a watch reports it: local disks and memory.
bool reportsEveryChange(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x794C7630:  // overlay
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
      return true;
    default:
      return false;
  }
}

void forget(std::map<Key, Kept>::iterator it) {
  if (it->second.watch >= 0) {
    watched.erase(it->second.watch);
    inotify_rm_watch(notifyFd, it->second.watch);
  }
  keptNames -= it->second.view->names.size();
  kept.erase(it);
}

// Marks every folder the host reported changed since the last call.
void takeReports() {
  if (notifyFd < 0) return;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(notifyFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if ((ev->mask & IN_Q_OVERFLOW) != 0) {
        for (auto& [key, k] : kept) k.trusted = false;
        continue;
      }
      auto w = watched.find(ev->wd);
      if (w == watched.end()) continue;
      auto it = kept.find(w->second);
      if ((ev->mask & IN_IGNORED) != 0) {
        // The watch is gone with its folder; nothing will report on it.
        watched.erase(w);
        if (it != kept.end()) {
          it->second.watch = -1;
          it->second.trusted = false;
        }
        continue;
      }
      if (it != kept.end()) it->second.trusted = false;
    }
  }
}

void leaveParentsQueue() {
  inheritedQueue = false;
  if (notifyFd >= 0) close(notifyFd);
  notifyFd = -2;
  watched.clear();
  for (auto& [key, k] : kept) {
    k.watch = -1;
    k.trusted = false;
  }
}

// A watch on the folder open at `fd`, or -1 where none can be set.
int watchFolder(int fd) {
  if (notifyFd == -2) {
    notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    static bool registered = pthread_atfork(nullptr, nullptr, [] { inheritedQueue = true; }) == 0;
    if (!registered) {
      close(notifyFd);
      notifyFd = -1;
    }
  }
  if (notifyFd < 0 || !folderWatchesAllowed || !reportsEveryChange(fd)) return -1;
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return inotify_add_watch(notifyFd, self.c_str(),
                           IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                               IN_MOVE_SELF | IN_ONLYDIR);
}

// Reads the folder: one DOS name for each host name that fits 8.3, held by
// the one written in capitals where there is one, else the first in byte
// order.
std::shared_ptr<FolderView> readFolder(int dirFd) {
  int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return nullptr;
  }
  ++folderReadCount;
  auto view = std::make_shared<FolderView>();
  std::vector<FolderName>& names = view->names;
  while (dirent* de = readdir(dir)) {
    std::string dosName = dosNameOf(de->d_name);
    if (dosName.empty()) continue;
    FolderName n;
    n.hostName = de->d_name;
    n.dosName = std::move(dosName);
    if (de->d_type == DT_UNKNOWN) {
      struct stat st {};
      n.link =
          fstatat(dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    } else {
      n.link = de->d_type == DT_LNK;
    }
    names.push_back(std::move(n));
  }
  closedir(dir);
  // By DOS name, the holder of each first: the name in capitals, else the
  // first in byte order.
  std::sort(names.begin(), names.end(), [](const FolderName& a, const FolderName& b) {
    if (a.dosName != b.dosName) return a.dosName < b.dosName;
    bool aCaps = a.hostName == a.dosName;
    bool bCaps = b.hostName == b.dosName;
    if (aCaps != bCaps) return aCaps;
    return a.hostName < b.hostName;
  });
  names.erase(
      std::unique(names.begin(), names.end(),
                  [](const FolderName& a, const FolderName& b) { return a.dosName == b.dosName; }),
      names.end());
  names.shrink_to_fit();
  for (FolderName& n : names) n.fcb = fcbForm(n.dosName);
  view->byExtension.resize(view->names.size());
  for (uint32_t i = 0; i < view->byExtension.size(); ++i) view->byExtension[i] = i;
  std::stable_sort(view->byExtension.begin(), view->byExtension.end(),
                   [&v = view->names](uint32_t a, uint32_t b) {
                     return v[a].fcb.compare(8, 3, v[b].fcb, 8, 3) < 0;
                   });
  return view;
}

}  // namespace

uint64_t folderReadCount = 0;
bool folderWatchesAllowed = true;

const FolderName* FolderView::find(std::string_view dosName) const {
  auto it = std::lower_bound(names.begin(), names.end(), dosName,
                             [](const FolderName& n, std::string_view d) { return n.dosName < d; });
  return it != names.end() && it->dosName == dosName ? &*it : nullptr;
}

std::vector<const FolderName*> FolderView::matching(std::string_view pattern) const {
  std::string p = fcbForm(pattern);
  std::vector<const FolderName*> out;
  std::string_view ext = std::string_view(p).substr(8, 3);
  if (ext.find('?') != std::string_view::npos) {
    for (const FolderName& n : names) {
      if (fcbMatches(p, n.fcb)) out.push_back(&n);
    }
    return out;
  }
  auto extOf = [this](uint32_t i) { return std::string_view(names[i].fcb).substr(8, 3); };
  auto from = std::lower_bound(byExtension.begin(), byExtension.end(), ext,
                               [&](uint32_t i, std::string_view e) { return extOf(i) < e; });
  auto to = std::upper_bound(from, byExtension.end(), ext,
                             [&](std::string_view e, uint32_t i) { return e < extOf(i); });
  for (auto i = from; i != to; ++i) {
    if (fcbMatches(p, names[*i].fcb)) out.push_back(&names[*i]);
  }
  return out;
}

std::shared_ptr<const FolderView> keptFolderView(int dirFd) {
  if (inheritedQueue) leaveParentsQueue();
  takeReports();
  struct stat st {};
  if (fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto it = kept.find(Key{st.st_dev, st.st_ino});
  if (it == kept.end() || !it->second.trusted || !(it->second.stamp == stampOf(st))) {
    return nullptr;
  }
  it->second.lastUse = ++useCount;
  return it->second.view;
}

std::shared_ptr<const FolderView> folderView(int dirFd) {
  if (std::shared_ptr<const FolderView> view = keptFolderView(dirFd)) return view;
  struct stat st {};
  if (fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  Key key{st.st_dev, st.st_ino};
  auto it = kept.find(key);

  // Read anew. The watch is set and the clock read before the folder is,
  // so whatever changes it from here on is reported or stamped later.
  int watch = it != kept.end() ? it->second.watch : -1;
  if (watch < 0) watch = watchFolder(dirFd);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (fstat(dirFd, &st) != 0) return nullptr;
  std::shared_ptr<const FolderView> view = readFolder(dirFd);
  if (view == nullptr) return nullptr;
  if (it != kept.end()) {
    keptNames -= it->second.view->names.size();
  } else {
    it = kept.emplace(key, Kept{}).first;
  }
  Kept& k = it->second;
  k.stamp = stampOf(st);
  k.watch = watch;
  k.view = view;
  k.lastUse = ++useCount;
  k.trusted = watch >= 0 || std::max(k.stamp.modifiedNs, k.stamp.changedNs) + kQuietNs < ns(now);
  keptNames += view->names.size();
  if (watch >= 0) watched[watch] = key;
  takeReports();  // a change while it was read

  while (kept.size() > kMaxFolders || (keptNames > kMaxNames && kept.size() > 1)) {
    auto oldest = kept.end();
    for (auto i = kept.begin(); i != kept.end(); ++i) {
      if (i != it && (oldest == kept.end() || i->second.lastUse < oldest->second.lastUse)) {
        oldest = i;
      }
    }
    if (oldest == kept.end()) break;
    forget(oldest);
  }
  return view;
}

void forgetFolderViews() {
  if (inheritedQueue) leaveParentsQueue();
  while (!kept.empty()) forget(kept.begin());
}

}  // namespace pc::dosfs
