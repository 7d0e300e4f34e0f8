/*
 * Turns the words of a request into an FTS5 expression, runs it against the index, lays the hits
 * out as menu lines and puts the menu in the current folder. An expression left empty passes
 * through searchIndex as a success without hits, and resultsMenu then needs `anyWord` to tell that
 * case from a search that found nothing.
 */
#include "tools/qbfind/query.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/qbfind/code_page.h"
#include "tools/qbfind/sql.h"

namespace qbfind {
namespace {

constexpr size_t kMaxLine = 255;
constexpr char kNoAddress[] = "\terror.host\t1";

// Any byte from 0x80 up counts, so a word made only of accented letters is kept.
bool hasWordCharacter(const std::string& word) {
  for (char c : word) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
      return true;
    }
  }
  return false;
}

// Text for one field of a menu line: no TAB, CR, LF or other control
// character, blanks run together, in the document's own code page, and cut
// to `room` bytes without splitting a character.
std::string field(const std::string& utf8, bool dosText, size_t room) {
  std::string clean;
  for (char c : utf8) {
    bool blank = static_cast<unsigned char>(c) < 32 || c == 127;
    // A control character becomes a space only after something other than a space: "a\r\nb" gives
    // "a b", and leading ones vanish.
    if (blank && (clean.empty() || clean.back() == ' ')) continue;
    clean += blank ? ' ' : c;
  }
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  std::string out = dosText ? dosFromUtf8(clean) : clean;
  if (out.size() <= room) return out;
  size_t cut = room;
  // A continuation byte at the cut means a character straddles it, so the cut moves back to its
  // first byte. "café" is 5 bytes; with room for 4 it becomes "caf".
  if (!dosText) {
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  }
  return out.substr(0, cut);
}

void addLine(std::string& menu, const std::string& line) {
  menu += line;
  menu += "\r\n";
}

}  // namespace

// The words say"hi, -- and cat give "say""hi" "cat"; FTS5 reads strings set side by side as all
// required.
std::string matchExpression(const std::vector<std::string>& words) {
  std::string expression;
  for (const std::string& raw : words) {
    std::string word = asUtf8(raw);
    if (!hasWordCharacter(word)) continue;
    if (!expression.empty()) expression += ' ';
    expression += '"';
    for (char c : word) {
      if (c == '"') expression += '"';
      if (c != '\0') expression += c;
    }
    expression += '"';
  }
  return expression;
}

bool searchIndex(Index& index, const std::string& expression, const std::vector<int64_t>& stale,
                 std::vector<Hit>& hits, std::string& why) {
  hits.clear();
  if (expression.empty()) return true;
  // bm25 gives better matches smaller values, so ascending order puts the best first; the first
  // column weighs four times the second.
  Statement q(index.db,
              "SELECT d.id, d.selector, text.title, d.dos_text,"
              " snippet(text, 1, '', '', '...', 16), d.menu_title"
              " FROM text JOIN docs d ON d.id = text.rowid"
              " WHERE text MATCH ?1 ORDER BY bm25(text, 4.0, 1.0) LIMIT ?2");
  q.bind(1, expression);
  // Room for every stale document to be skipped: with 3 stale, 53 rows are asked for and 50 can
  // still be kept.
  q.bind(2, static_cast<int64_t>(kMaxHits + stale.size()));
  while (hits.size() < kMaxHits && q.step()) {
    int64_t id = q.integer(0);
    bool skip = false;
    for (int64_t s : stale) skip = skip || s == id;
    if (skip) continue;
    // Filled by position, and Hit has menuTitle before snippet, hence column 5 before column 4.
    hits.push_back(Hit{q.text(1), q.text(2), q.text(5), q.text(4), q.integer(3) != 0});
  }
  // step() returns false at the end and on an error alike; only ok() tells them apart.
  return q.ok(why);
}

std::string resultsMenu(const std::vector<Hit>& hits, const SiteAddress& site, bool anyWord,
                        int64_t notSearched) {
  std::string menu;
  if (!anyWord) {
    addLine(menu, std::string("3Give a word to search for") + "\t" + kNoAddress);
  } else if (hits.empty()) {
    addLine(menu, std::string("3No document holds every search word") + "\t" + kNoAddress);
  }
  std::string address = "\t" + site.host + "\t" + site.port;
  for (const Hit& h : hits) {
    std::string tail = "\t" + h.selector + address;
    // Also keeps the title's room, 254 less the tail, at 1 or more; as an unsigned value it would
    // otherwise wrap round.
    if (tail.size() + 2 > kMaxLine) continue;  // the server could not send it whole
    // A menu's title goes out as the menu has it, whatever code page it is in.
    std::string title = h.menuTitle.empty() ? field(h.title, h.dosText, kMaxLine - 1 - tail.size())
                                            : field(h.menuTitle, false, kMaxLine - 1 - tail.size());
    addLine(menu, "0" + title + tail);
    // sizeof counts the closing NUL, which makes up for the extra TAB: 1 + 240 + 1 + 13 is 255.
    addLine(menu, "i" + field(h.snippet, h.dosText, kMaxLine - 1 - (sizeof kNoAddress)) + "\t" +
                      kNoAddress);
  }
  if (notSearched > 0) {
    addLine(menu, "i(" + std::to_string(notSearched) +
                      " changed documents are searched from the next search on)\t" + kNoAddress);
  }
  return menu;
}

bool writeResults(const std::string& text, std::string& why) {
  char name[] = ".results-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) {
    why = "no new results file can be made in the results folder";
    return false;
  }
  // mkstemp makes the file readable by its owner only; this lets other accounts read the results.
  fchmod(fd, 0644);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool wrote = done == text.size();
  // close() stands first so that the descriptor is released even after a short write.
  bool ok = close(fd) == 0 && wrote;
  if (ok && rename(name, "RESULTS.PDX") != 0) ok = false;
  if (!ok) {
    // Only the temporary name is removed; an earlier RESULTS.PDX stays as it was.
    unlink(name);
    why = "the results cannot be written";
  }
  return ok;
}

}  // namespace qbfind
