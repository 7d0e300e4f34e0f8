/*
 * A detached thread fetches and renders a page while the HTTP side collects it through status and
 * then take, the two meeting in pending_ under mutex_. An answer of kNotYet sets waiting_, and the
 * next publish clears it and calls wake_ once. In the other direction, take signals drained_, on
 * which publish waits when too much is pending. The registry holds bare pointers, which stay valid
 * because the thread owns a reference until after it has removed its fetch.
 */
#include "tools/qbweb/page_fetch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

namespace qbweb {

namespace {

constexpr std::string_view kMissingFile = "Server: cannot find file ";
// What the page may hold ahead of a browser that reads slowly.
constexpr size_t kMaxPendingBytes = 64 * 1024;

// Asked only for a page that did not reach its closing "." line, which is why kEnd, a normal close
// elsewhere, reads as a broken-off reply here.
std::string endNote(GopherStatus status, size_t maxReplyBytes) {
  switch (status) {
    case GopherStatus::kEnd:
      return "The server closed the connection before the end of the reply.";
    case GopherStatus::kFull:
      return "The reply is longer than " + std::to_string(maxReplyBytes) +
             " bytes; the rest is not shown.";
    case GopherStatus::kTimeout:
      return "The server stopped sending; the page ends here.";
    case GopherStatus::kCancelled:
      return "The gateway is stopping; the page ends here.";
    default:
      return "The connection to the server broke; the page ends here.";
  }
}

}  // namespace

size_t FetchRegistry::size() {
  std::lock_guard lock(mutex_);
  return fetches_.size();
}

void FetchRegistry::add(PageFetch* fetch) {
  std::lock_guard lock(mutex_);
  fetches_.insert(fetch);
  // A fetch that starts after cancelAll is cancelled at once. cancel takes the fetch's lock while
  // the registry's is held, so code holding a fetch's lock must not call into the registry.
  if (cancelled_) fetch->cancel();
}

void FetchRegistry::remove(PageFetch* fetch) {
  std::lock_guard lock(mutex_);
  fetches_.erase(fetch);
  // Notifying under the lock keeps waitUntilEmpty from returning, and its caller from destroying
  // the registry, while notify_all still runs.
  if (fetches_.empty()) emptied_.notify_all();
}

void FetchRegistry::cancelAll() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (PageFetch* f : fetches_) f->cancel();
}

bool FetchRegistry::waitUntilEmpty(int timeoutMs) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return fetches_.empty(); });
}

PageFetch::PageFetch(const FetchSettings& settings, Query query, FetchRegistry* registry,
                     std::function<void()> wake)
    : settings_(settings),
      query_(std::move(query)),
      registry_(registry),
      cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      wake_(std::move(wake)) {}

PageFetch::~PageFetch() {
  if (cancelFd_ >= 0) ::close(cancelFd_);
}

std::shared_ptr<PageFetch> PageFetch::start(const FetchSettings& settings, Query query,
                                            FetchRegistry* registry, std::function<void()> wake) {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<PageFetch> fetch(
      new PageFetch(settings, std::move(query), registry, std::move(wake)));
  // Must come before the thread starts: a quick run could otherwise call remove first, and add
  // would then leave a dangling pointer in the set.
  registry->add(fetch.get());
  // The thread keeps the fetch alive until it has ended.
  std::thread([fetch] {
    fetch->run();
    fetch->registry_->remove(fetch.get());
  }).detach();
  return fetch;
}

void PageFetch::cancel() {
  // An eventfd takes exactly eight bytes. Its count is not read back, so it stays readable and
  // ends every later wait of the client.
  uint64_t one = 1;
  if (cancelFd_ >= 0) (void)!::write(cancelFd_, &one, sizeof one);
  std::lock_guard lock(mutex_);
  drained_.notify_all();
}

void PageFetch::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    // publish calls wake_ under the same lock, so once abandon returns no call of it is running or
    // can follow.
    wake_ = nullptr;
    drained_.notify_all();
  }
  uint64_t one = 1;
  if (cancelFd_ >= 0) (void)!::write(cancelFd_, &one, sizeof one);
}

void PageFetch::publish(std::string html, bool done, int status) {
  std::unique_lock lock(mutex_);
  // The first piece fixes the HTTP status and later calls cannot change it, so an error page has
  // to be the first thing published.
  if (!headReady_) {
    headReady_ = true;
    status_ = status;
  }
  pending_ += html;
  done_ = done;
  if (waiting_ && wake_) {
    // Cleared before the call, so each kNotYet is answered by one wake however many pieces follow.
    waiting_ = false;
    wake_();
  }
  if (!done) {
    // The piece is added whole before the wait, so pending_ can go over the limit by one piece.
    // The last piece does not wait, which lets the thread end even if the browser is slow to take
    // it.
    drained_.wait(lock, [this] { return pending_.size() < kMaxPendingBytes || abandoned_; });
  }
}

PageFetch::Ready PageFetch::status(int* status, std::string* errorPage,
                                   const std::function<void()>& suspend) {
  std::lock_guard lock(mutex_);
  if (!headReady_) {
    // The lock is held from the look at headReady_ through suspend, so publish cannot call wake_
    // before the suspend it answers.
    waiting_ = true;
    suspend();
    return Ready::kNotYet;
  }
  *status = status_;
  // Every status but 200 is published in one piece with done set, so pending_ holds the complete
  // page here.
  if (status_ != 200) errorPage->swap(pending_);
  return Ready::kReady;
}

PageFetch::Ready PageFetch::take(char* out, size_t max, size_t* taken,
                                 const std::function<void()>& suspend) {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) {
    // Tested only once pending_ is empty, so the last piece is handed out before kEnd.
    if (done_) return Ready::kEnd;
    waiting_ = true;
    suspend();
    return Ready::kNotYet;
  }
  size_t n = std::min(max, pending_.size());
  std::memcpy(out, pending_.data(), n);
  pending_.erase(0, n);
  *taken = n;
  drained_.notify_all();
  return Ready::kReady;
}

void PageFetch::run() {
  GopherClient client(settings_.limits, cancelFd_);
  std::string first;
  GopherStatus status = client.open(settings_.address, query_.requestLine);
  // The first line is awaited before anything is published, because afterwards a failure can no
  // longer have its own HTTP status.
  if (status == GopherStatus::kLine) status = client.nextLine(&first);
  std::string seconds = std::to_string(settings_.limits.idleMs / 1000);
  switch (status) {
    case GopherStatus::kLine:
    case GopherStatus::kFull:
      // kFull here means that the first line alone is over the limit: the page is still a 200,
      // with no lines and a note.
      break;
    case GopherStatus::kTimeout:
      return publish(messagePage("The Gopher server is slow",
                                 "The Gopher server did not answer within " + seconds +
                                     " seconds. It serves one reader at a time; try again "
                                     "in a moment."),
                     true, 504);
    case GopherStatus::kEnd:
      return publish(
          messagePage("No reply", "The Gopher server closed the connection without a reply."), true,
          502);
    case GopherStatus::kCancelled:
      return publish(messagePage("Stopping", "The gateway is stopping."), true, 503);
    case GopherStatus::kFailed:
      return publish(messagePage("The Gopher server cannot be reached",
                                 "The gateway cannot reach its Gopher server. It may be down."),
                     true, 502);
  }

  PageWriter page(query_.kind, settings_.server, query_.place);
  std::string html = page.begin();
  if (status == GopherStatus::kLine) {
    // A menu that is only its end is no menu: the server answers a missing
    // folder that way. The answer for a missing document is one line and
    // the end. Both are the same "not found".
    bool plainMenu = query_.kind == PageKind::kMenu && !query_.place.isResults;
    // Search results are exempt: a lone "." there means nothing was found, and the page shows its
    // form again.
    if (plainMenu && first == ".") return publish(notFoundPage(), true, 404);
    std::string second;
    bool haveSecond = false;
    if (query_.kind == PageKind::kDocument && first.starts_with(kMissingFile)) {
      // A real document may begin with the same words, so only a "." right after them makes it a
      // 404. Any other second line is kept and written after the first.
      status = client.nextLine(&second);
      if (status == GopherStatus::kLine && second == ".") {
        return publish(notFoundPage(), true, 404);
      }
      haveSecond = status == GopherStatus::kLine;
    }
    html += page.line(first);
    if (haveSecond) html += page.line(second);
  }
  while (status == GopherStatus::kLine && !page.ended()) {
    // What is ready goes out before the next wait, so the browser sees the head and first lines
    // even if the server then pauses.
    publish(std::move(html), false);
    html.clear();
    {
      std::lock_guard lock(mutex_);
      // Nobody takes the page any more, so it is left without an end.
      if (abandoned_) return;
    }
    std::string line;
    status = client.nextLine(&line);
    if (status != GopherStatus::kLine) break;
    html = page.line(line);
    // Whatever else has arrived goes in the same piece.
    while (!page.ended() && client.nextLine(&line, false) == GopherStatus::kLine) {
      // The status that ends this loop is not kept: a final one is given again by the waiting call
      // above, and kTimeout only means that nothing more is there yet.
      html += page.line(line);
    }
  }
  std::string note = page.ended() ? std::string() : endNote(status, settings_.limits.maxReplyBytes);
  // html may still hold lines that were not published, such as those that came just before the
  // ".", so they go out with the end.
  publish(html + page.finish(note), true);
}

}  // namespace qbweb
