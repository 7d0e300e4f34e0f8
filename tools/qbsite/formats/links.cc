/*
 * Builds a menu from a folder's entries and the "Key=value" records of its .cap, .names and .Links
 * files. records cuts a file's text into Records; buildLinksMenu starts with one item for each
 * entry, lets .cap and then .names records change those items, and adds a new item for each valid
 * .Links record. Items without a place are then sorted by display name and the numbered ones
 * inserted among them. Faulty lines and records go to the menu's problems, and the rest is still
 * used.
 */
#include "tools/qbsite/formats/links.h"

#include <algorithm>
#include <cctype>

namespace qbsite {
namespace {

struct Record {
  std::map<std::string, std::string> values;
  int line = 0;  // its first line
};

constexpr std::string_view kKeys[] = {"Name", "Type", "Path", "Host", "Port", "Numb"};
// Attributes of the richer protocol's clients that a plain menu has no
// place for.
constexpr std::string_view kUnshownKeys[] = {"Abstract", "Admin",    "URL",
                                             "TTL",      "Mod-Date", "Score"};

bool isKey(std::string_view k, const std::string_view* begin, const std::string_view* end) {
  return std::find(begin, end, k) != end;
}

bool isStyleKey(std::string_view k) { return isKey(k, std::begin(kKeys), std::end(kKeys)); }

std::vector<Record> records(const LinksFolder::File& f, std::vector<Problem>* problems) {
  std::vector<Record> out;
  Record cur;
  auto flush = [&] {
    if (!cur.values.empty()) out.push_back(std::move(cur));
    // A moved-from map has no promised content, so the record is set up afresh before it is filled
    // again.
    cur = Record{};
  };
  TextLines reader(f.text);
  std::string_view line;
  while (reader.next(&line)) {
    int n = reader.number();
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      flush();
      continue;
    }
    // A comment does not end a record, unlike a blank line. Reading line[0] is valid because empty
    // lines were dealt with above.
    if (line[0] == '#') continue;
    size_t eq = line.find('=');
    std::string key(line.substr(0, eq == std::string_view::npos ? 0 : eq));
    if (eq == std::string_view::npos || key.empty()) {
      problems->push_back({f.path, n, "not a \"Key=value\" line: ignored"});
      continue;
    }
    if (isKey(key, std::begin(kUnshownKeys), std::end(kUnshownKeys))) continue;
    if (!isStyleKey(key)) {
      problems->push_back({f.path, n, "unknown key \"" + key + "\": ignored"});
      continue;
    }
    // A repeated key begins a new record even without a blank line: Name, Path, Name, Path in a
    // row makes two records.
    if (cur.values.count(key) > 0) flush();
    if (cur.values.empty()) cur.line = n;
    // Only the first "=" divides, so "Path=/a=b" keeps "/a=b".
    cur.values[key] = std::string(line.substr(eq + 1));
  }
  flush();
  return out;
}

// The view points into the record and must not outlive it. A missing key and an empty value look
// the same to callers.
std::string_view valueOf(const Record& r, const std::string& key) {
  auto it = r.values.find(key);
  return it == r.values.end() ? std::string_view() : std::string_view(it->second);
}

// Numb= as a place from 1; 0 (with a Problem) when it is not one.
int positionOf(const Record& r, const std::string& file, std::vector<Problem>* problems) {
  std::string_view v = valueOf(r, "Numb");
  if (v.empty()) return 0;
  // Six digits at most keep stoi below from overflowing an int.
  if (v.size() > 6 || v.find_first_not_of("0123456789") != std::string_view::npos || v == "0") {
    problems->push_back(
        {file, r.line, "Numb=" + std::string(v) + " is not a place from 1: ignored"});
    return 0;
  }
  return std::stoi(std::string(v));
}

bool typeOk(std::string_view t) { return t.size() == 1 && t[0] > ' ' && t[0] < 0x7F; }

// The entry a .names record's Path= names: "./name", "name", or a path of
// the folder from the root.
std::string entryNamed(const std::string& dir, std::string_view path, char type) {
  std::string site;
  if (!sitePathOf(dir, withoutTypePrefix(type, path), &site)) return "";
  std::string prefix = dir.empty() ? "" : dir + "/";
  if (!site.starts_with(prefix)) return "";
  std::string name = site.substr(prefix.size());
  // A path that goes deeper, such as "sub/file", names no entry of this folder and gives the same
  // empty result as one outside it.
  return name.find('/') == std::string::npos ? name : "";
}

std::string lowered(std::string_view s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool looksLikeLinks(std::string_view text) {
  TextLines reader(text);
  std::string_view line;
  while (reader.next(&line)) {
    // Blank and comment lines are skipped; the first other line decides alone, so a file that
    // opens with an unshown key such as "Admin=" is not taken for a links file.
    if (line.find_first_not_of(" \t") == std::string_view::npos || line[0] == '#') continue;
    size_t eq = line.find('=');
    return eq != std::string_view::npos && isStyleKey(line.substr(0, eq));
  }
  return false;
}

SourceMenu buildLinksMenu(const LinksFolder& folder) {
  SourceMenu menu;
  std::vector<SourceEntry> items;
  std::map<std::string, size_t> byName;  // entry name -> index in items
  for (const LinksFolder::Entry& e : folder.entries) {
    SourceEntry s;
    s.kind = EntryKind::kItem;
    s.type = e.folder ? '1' : kTypeByContent;
    s.display = e.name;
    s.selector = e.name;
    // An index stays valid when items grows and reallocates, which a pointer to the element would
    // not.
    byName[e.name] = items.size();
    items.push_back(std::move(s));
  }

  // What a record says of an entry: its name, type and place.
  auto apply = [&menu](const Record& r, const std::string& file, SourceEntry& s) {
    // Only values that are present overwrite. Since .names records are applied after .cap ones, a
    // Name= in .names wins, while a Type= given only in .cap is kept.
    if (std::string_view name = valueOf(r, "Name"); !name.empty()) s.display = name;
    if (std::string_view type = valueOf(r, "Type"); !type.empty()) {
      if (typeOk(type)) {
        s.type = type[0];
      } else {
        menu.problems.push_back(
            {file, r.line, "Type=" + std::string(type) + " is not an item type: ignored"});
      }
    }
    if (int p = positionOf(r, file, &menu.problems); p > 0) s.position = p;
    s.file = file;
    s.line = r.line;
  };

  for (const auto& [name, file] : folder.caps) {
    // Parsed before the name is looked up, so bad lines are reported even for an entry the folder
    // lacks.
    std::vector<Record> rs = records(file, &menu.problems);
    auto it = byName.find(name);
    if (it == byName.end()) {
      menu.problems.push_back({file.path, 0, "describes " + name + ", which the folder lacks"});
      continue;
    }
    for (const Record& r : rs) apply(r, file.path, items[it->second]);
  }
  for (const LinksFolder::File& file : folder.names) {
    for (const Record& r : records(file, &menu.problems)) {
      std::string_view path = valueOf(r, "Path");
      std::string_view type = valueOf(r, "Type");
      std::string name = entryNamed(folder.dir, path, type.empty() ? '\0' : type[0]);
      auto it = byName.find(name);
      if (path.empty() || it == byName.end()) {
        menu.problems.push_back(
            {file.path, r.line,
             "Path=" + std::string(path) + " names no entry of this folder: record ignored"});
        continue;
      }
      apply(r, file.path, items[it->second]);
    }
  }
  for (const LinksFolder::File& file : folder.links) {
    for (const Record& r : records(file, &menu.problems)) {
      std::string_view type = valueOf(r, "Type");
      std::string_view path = valueOf(r, "Path");
      // A link has no folder entry to take a type from, so Type= is required here, though optional
      // in .cap and .names records.
      if (!typeOk(type)) {
        menu.problems.push_back(
            {file.path, r.line,
             type.empty() ? "a link without Type=: left out"
                          : "Type=" + std::string(type) + " is not an item type: link left out"});
        continue;
      }
      SourceEntry s;
      s.kind = type[0] == 'i' || type[0] == '3' ? EntryKind::kInfo : EntryKind::kItem;
      s.type = type[0];
      s.selector = path;
      std::string_view host = valueOf(r, "Host");
      std::string_view port = valueOf(r, "Port");
      // "+" means this server, which an empty field expresses.
      s.host = host == "+" ? "" : host;
      s.port = port == "+" ? "" : port;
      if (s.kind == EntryKind::kItem && path.empty()) {
        menu.problems.push_back({file.path, r.line, "a link without Path=: left out"});
        continue;
      }
      if (!s.port.empty() && !isPort(s.port)) {
        menu.problems.push_back(
            {file.path, r.line, "Port=" + s.port + " is not a port: link left out"});
        continue;
      }
      // Set before apply, so that the path is shown only when the record has no Name=.
      s.display = path;
      apply(r, file.path, s);
      items.push_back(std::move(s));
    }
  }

  // By name first, then each numbered one moved to its place.
  std::vector<SourceEntry> numbered;
  std::vector<SourceEntry> rest;
  for (SourceEntry& s : items) (s.position > 0 ? numbered : rest).push_back(std::move(s));
  std::stable_sort(rest.begin(), rest.end(), [](const SourceEntry& a, const SourceEntry& b) {
    return lowered(a.display) < lowered(b.display);
  });
  std::stable_sort(
      numbered.begin(), numbered.end(),
      [](const SourceEntry& a, const SourceEntry& b) { return a.position < b.position; });
  menu.entries = std::move(rest);
  for (SourceEntry& s : numbered) {
    // Going in ascending order keeps earlier places fixed, as later insertions fall at or behind
    // them. With A, B, C unnumbered, X at 1 and Y at 3, the result is X, A, Y, B, C. A place
    // beyond the end is cut to the end.
    size_t at = std::min(static_cast<size_t>(s.position - 1), menu.entries.size());
    menu.entries.insert(menu.entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(s));
  }
  return menu;
}

}  // namespace qbsite
