// One page fetched from the Gopher server on a thread of its own, while the
// HTTP side takes its HTML as it comes without ever waiting: first the
// status, known once the reply's first lines are in, then the page piece by
// piece. The thread runs GopherClient -> PageWriter -> the fetch's buffer;
// the HTTP side asks, and when nothing is there yet it is woken once there
// is.
#ifndef QUILLBANK_TOOLS_QBWEB_PAGE_FETCH_H_
#define QUILLBANK_TOOLS_QBWEB_PAGE_FETCH_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tools/qbweb/gopher_client.h"
#include "tools/qbweb/pages.h"

namespace qbweb {

// What a request of the browser asks the Gopher server, and where the page
// stands in the site.
struct Query {
  std::string requestLine;
  PageKind kind = PageKind::kMenu;
  PagePlace place;
};

struct FetchSettings {
  GopherAddress address;
  GopherServer server;
  GopherLimits limits;
};

class PageFetch;

// The fetches under way, so that a stop can end them all at once.
class FetchRegistry {
 public:
  size_t size();
  // Ends the Gopher exchange of every fetch under way: each page closes
  // with a note that the gateway is stopping.
  void cancelAll();
  // True once no fetch is under way, false after `timeoutMs`.
  bool waitUntilEmpty(int timeoutMs);

 private:
  friend class PageFetch;
  void add(PageFetch* fetch);
  void remove(PageFetch* fetch);

  std::mutex mutex_;
  std::condition_variable emptied_;
  std::set<PageFetch*> fetches_;
  bool cancelled_ = false;
};

class PageFetch : public std::enable_shared_from_this<PageFetch> {
 public:
  // How an answer of the fetch stands.
  enum class Ready {
    kNotYet,  // nothing yet: `suspend` was called, `wake` follows
    kReady,
    kEnd,  // the page is complete and taken
  };

  // Starts fetching `query` on a thread of its own. `wake` is called on that
  // thread, with the fetch's lock held, when something is ready after an
  // answer of kNotYet.
  static std::shared_ptr<PageFetch> start(const FetchSettings& settings, Query query,
                                          FetchRegistry* registry, std::function<void()> wake);
  ~PageFetch();
  PageFetch(const PageFetch&) = delete;
  PageFetch& operator=(const PageFetch&) = delete;

  // The page's HTTP status. Besides 200 the page is whole and `*errorPage`
  // holds it. `suspend` is called with the fetch's lock held when the
  // answer is kNotYet.
  Ready status(int* status, std::string* errorPage, const std::function<void()>& suspend);

  // Moves at most `max` bytes of the page into `out` (kReady, `*taken` > 0),
  // or says it has nothing yet (kNotYet, `suspend` called) or nothing more
  // (kEnd).
  Ready take(char* out, size_t max, size_t* taken, const std::function<void()>& suspend);

  // The browser is gone: the Gopher exchange ends, `wake` is never called
  // again.
  void abandon();

 private:
  friend class FetchRegistry;
  PageFetch(const FetchSettings& settings, Query query, FetchRegistry* registry,
            std::function<void()> wake);
  void run();
  void cancel();
  // Adds `html` to what is ready (the whole page when `done`) and wakes the
  // HTTP side when it waits; holds the thread back while the browser reads
  // slower than the server sends.
  void publish(std::string html, bool done, int status = 200);

  FetchSettings settings_;
  Query query_;
  FetchRegistry* registry_;
  int cancelFd_ = -1;

  std::mutex mutex_;
  std::condition_variable drained_;
  std::function<void()> wake_;
  bool waiting_ = false;  // the HTTP side was told kNotYet and waits for wake_
  bool headReady_ = false;
  int status_ = 0;
  std::string pending_;  // HTML not yet taken
  bool done_ = false;
  bool abandoned_ = false;
};

}  // namespace qbweb

#endif  // QUILLBANK_TOOLS_QBWEB_PAGE_FETCH_H_
