/*
 * Turns a gophermap and the files it includes into one flat SourceMenu, with Problems for what
 * cannot be carried over. Parser works by recursion: parse reads the lines of one file, directive
 * sorts each line, and includeFile fetches a target through the caller's reader and calls parse
 * one level deeper. The menu, the line count and the stack of open files are shared by all levels,
 * so included entries land in place and the line limit holds for the whole tree. A Parser serves
 * one run, which moves its menu out.
 */
#include "tools/qbsite/formats/gophermap.h"

#include <algorithm>
#include <vector>

namespace qbsite {
namespace {

// Lines read from one gophermap and all it includes; a tree of inclusions
// that multiplies beyond this is cut, not followed.
constexpr int kMaxLines = 200000;

// Gives at least one field, even for an empty line, so callers may read the first unchecked. A
// trailing TAB adds an empty field: "0a<TAB>" gives "0a" and "".
std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    size_t tab = line.find('\t', i);
    out.push_back(line.substr(i, tab == std::string_view::npos ? tab : tab - i));
    if (tab == std::string_view::npos) return out;
    i = tab + 1;
  }
}

class Parser {
 public:
  explicit Parser(const IncludeReader& include) : include_(include) {}

  SourceMenu run(const std::string& file, std::string_view text) {
    parse(file, text, 0);
    return std::move(menu_);
  }

 private:
  void problem(const std::string& file, int line, std::string text) {
    menu_.problems.push_back({file, line, std::move(text)});
  }

  void info(const std::string& file, int line, std::string_view text) {
    SourceEntry e;
    e.kind = EntryKind::kInfo;
    e.display = text;
    e.file = file;
    e.line = line;
    menu_.entries.push_back(std::move(e));
  }

  // Reads one file of the menu, up to its end line.
  void parse(const std::string& file, std::string_view text, int depth) {
    // Both ways out of the loop below lead to the matching pop_back. A return that skipped it
    // would leave the file looking open, and a later inclusion of it would be refused as a cycle.
    stack_.push_back(file);
    TextLines reader(text);
    std::string_view line;
    while (reader.next(&line)) {
      int n = reader.number();
      // The count runs on through inclusions. Once it passes the limit, each enclosing parse also
      // stops at its next line, and cut_ keeps the Problem from being repeated on the way out.
      if (++lines_ > kMaxLines) {
        if (!cut_) {
          problem(file, n,
                  "more than " + std::to_string(kMaxLines) +
                      " lines with its inclusions: the rest is left out");
          cut_ = true;
        }
        break;
      }
      // An end line closes just the file it stands in; the file that included it goes on with its
      // next line.
      if (!directive(file, n, line, depth)) {
        if (reader.rest().find_first_not_of("\r\n") != std::string_view::npos) {
          problem(file, n + 1,
                  "after the end of the menu on line " + std::to_string(n) +
                      ": these lines are not shown");
        }
        break;
      }
    }
    stack_.pop_back();
  }

  // One line of a gophermap; false when it ends the file's menu.
  bool directive(const std::string& file, int n, std::string_view line, int depth) {
    // The TAB test comes before the directives, so "#x<TAB>y" is an item of type '#' and not a
    // comment.
    if (line.find('\t') != std::string_view::npos) {
      item(file, n, line);
      return true;
    }
    if (line.empty()) {
      info(file, n, "");
      return true;
    }
    std::string_view rest = line.substr(1);
    switch (line[0]) {
      case '#':
        return true;
      case '!':
        info(file, n, rest);
        return true;
      case '-':
        if (rest.empty()) {
          problem(file, n, "\"-\" names nothing to hide");
        } else {
          menu_.hidden.emplace_back(rest);
        }
        return true;
      case ':':
        mapping(file, n, rest);
        return true;
      case '=':
        includeFile(file, n, rest, depth);
        return true;
      case '*':
        // "*" is a directive only when alone. "*** News ***" leaves the switch and is shown whole,
        // as are longer lines that begin with '.', '~' or '%'.
        if (!rest.empty()) break;
        {
          SourceEntry e;
          e.kind = EntryKind::kListing;
          e.file = file;
          e.line = n;
          menu_.entries.push_back(std::move(e));
        }
        return false;
      case '.':
        if (rest.empty()) return false;
        break;
      case '~':
      case '%':
        if (rest.empty()) {
          problem(
              file, n,
              std::string("\"") + line[0] + "\" lists " +
                  (line[0] == '~' ? "the users' own Gopher folders" : "the server's other sites") +
                  " of the old server: not carried over");
          return true;
        }
        break;
      default:
        break;
    }
    info(file, n, line);
    return true;
  }

  void item(const std::string& file, int n, std::string_view line) {
    std::vector<std::string_view> f = splitTabs(line);
    // Unsigned, so that bytes from 0x80 up are refused by the upper bound below; 0 stands for an
    // empty first field and fails the lower one.
    unsigned char type = f[0].empty() ? 0 : static_cast<unsigned char>(f[0][0]);
    if (type <= ' ' || type >= 0x7F) {
      problem(file, n, "a menu line without an item type before its TAB: left out");
      return;
    }
    SourceEntry e;
    e.file = file;
    e.line = n;
    e.display = f[0].substr(1);
    // Text and error lines lead nowhere, so any selector, host or port written after them is
    // dropped.
    if (type == 'i' || type == '3') {
      e.kind = EntryKind::kInfo;
      e.type = static_cast<char>(type);
      menu_.entries.push_back(std::move(e));
      return;
    }
    e.kind = EntryKind::kItem;
    e.type = static_cast<char>(type);
    // Without a selector the display text serves as one: "0about.txt<TAB>" points to "about.txt".
    e.selector = f.size() > 1 && !f[1].empty() ? f[1] : f[0].substr(1);
    if (f.size() > 2) e.host = f[2];
    if (f.size() > 3) e.port = f[3];
    if (!e.port.empty() && !isPort(e.port)) {
      problem(file, n, "port \"" + e.port + "\" is not a port from 1 to 65535: line left out");
      return;
    }
    if (e.selector.empty()) {
      problem(file, n, "a menu line with neither a selector nor a display text: left out");
      return;
    }
    menu_.entries.push_back(std::move(e));
  }

  // ":ext=X", with or without the extension's dot.
  void mapping(const std::string& file, int n, std::string_view rest) {
    size_t eq = rest.find('=');
    std::string_view ext = eq == std::string_view::npos ? rest : rest.substr(0, eq);
    if (ext.starts_with(".")) ext.remove_prefix(1);
    std::string_view type = eq == std::string_view::npos ? "" : rest.substr(eq + 1);
    // ":.TXT=0" maps "txt" to '0'. ":tar.gz=5" is refused for its inner dot, and ":txt" for having
    // no type.
    if (ext.empty() || ext.find_first_of("./") != std::string_view::npos || type.size() != 1 ||
        type[0] <= ' ' || type[0] >= 0x7F) {
      problem(file, n, "\":" + std::string(rest) + "\" is not a type mapping \":ext=X\": ignored");
      return;
    }
    std::string lower;
    for (char c : ext) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // A later mapping of the same extension replaces the earlier one.
    menu_.typeByExtension[lower] = type[0];
  }

  void programNotRun(const std::string& file, int n, std::string_view what) {
    problem(file, n,
            "\"=" + std::string(what) +
                "\" runs a program on the old server; programs are not run: its output is "
                "missing from the menu");
    // The line of text stands where the output would have been, so readers of the menu see the gap
    // too.
    info(file, n, "[missing here: the output of the program " + std::string(what) + "]");
  }

  void includeFile(const std::string& file, int n, std::string_view target, int depth) {
    if (target.empty()) {
      problem(file, n, "\"=\" names nothing to include");
      return;
    }
    if (target[0] == '|' || target[0] == '!') {
      programNotRun(file, n, target);
      return;
    }
    // The outermost file has depth 0, so with a limit of 8 a file at depth 7 is still read but its
    // own "=" lines are refused. Testing before the lookup spares reading a file that would not be
    // used.
    if (depth + 1 >= kMaxIncludeDepth) {
      problem(file, n,
              "\"=" + std::string(target) + "\" is included " + std::to_string(kMaxIncludeDepth) +
                  " deep: not included");
      return;
    }
    Inclusion in = include_(file, std::string(target));
    std::string named = "\"=" + std::string(target) + "\"";
    switch (in.kind) {
      case Inclusion::Kind::kText:
        if (holdsBinary(in.text)) {
          problem(file, n, named + " is not text: not included");
          return;
        }
        // Only files still open count, so a gophermap may be included twice in a row but not from
        // within itself. The comparison is by spelling: the path given to parseGophermap must be
        // written as the reader writes Inclusion::path.
        if (std::find(stack_.begin(), stack_.end(), in.path) != stack_.end()) {
          problem(file, n, named + " includes a gophermap that includes it: not included again");
          return;
        }
        parse(in.path, in.text, depth + 1);
        return;
      case Inclusion::Kind::kProgram:
        programNotRun(file, n, target);
        return;
      case Inclusion::Kind::kMissing:
        // A name with arguments is a command line.
        if (target.find(' ') != std::string_view::npos) {
          programNotRun(file, n, target);
        } else {
          problem(file, n, named + ": no such file in the source: nothing included");
        }
        return;
      case Inclusion::Kind::kOutside:
        problem(file, n, named + " leads outside the source or through a link: not included");
        return;
      case Inclusion::Kind::kNotFile:
        problem(file, n, named + " is not a file: nothing included");
        return;
      case Inclusion::Kind::kTooLarge:
        problem(file, n, named + " is too large for a menu: not included");
        return;
    }
  }

  // A reference, not a copy: the reader must outlive the Parser.
  const IncludeReader& include_;
  SourceMenu menu_;
  std::vector<std::string> stack_;  // the files being read, outermost first
  int lines_ = 0;
  bool cut_ = false;
};

}  // namespace

// Empty text holds no NUL and passes as a menu without lines.
bool holdsBinary(std::string_view text) { return text.find('\0') != std::string_view::npos; }

SourceMenu parseGophermap(const std::string& file, std::string_view text,
                          const IncludeReader& include) {
  return Parser(include).run(file, text);
}

}  // namespace qbsite
