/*
 * Chooses the source of a folder's menu and hands its text to the matching parser. planFolderMenu
 * tries the two menu files in order and stops at the first that exists, usable or not. Failing
 * both, it gathers dot files and .cap/ texts into a LinksFolder for buildLinksMenu, and when there
 * are none it returns a single listing entry.
 */
#include "tools/qbsite/formats/folder_menu.h"

#include "tools/qbsite/formats/gph.h"
#include "tools/qbsite/formats/links.h"

namespace qbsite {
namespace {

constexpr std::string_view kGophermap = "gophermap";
constexpr std::string_view kGph = "index.gph";

// The root has an empty dir, so its names get no leading "/".
std::string joined(const std::string& dir, std::string_view name) {
  return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

bool holdsFile(const SourceFolder& f, std::string_view name) {
  for (const SourceFolder::Entry& e : f.entries) {
    // A folder called "gophermap" is no menu file and does not stop the search.
    if (!e.folder && e.name == name) return true;
  }
  return false;
}

SourceEntry listing() {
  SourceEntry e;
  e.kind = EntryKind::kListing;
  return e;
}

// The folder listed in place of a menu file that cannot be used.
void listInstead(FolderMenu& plan, const std::string& path, const Inclusion& in) {
  std::string why;
  switch (in.kind) {
    case Inclusion::Kind::kProgram:
      why = "a program that the old server ran to make the menu; programs are not run";
      break;
    case Inclusion::Kind::kTooLarge:
      why = "too large for a menu";
      break;
    // Text gets here only when holdsBinary found a NUL in it.
    case Inclusion::Kind::kText:
      why = "not text";
      break;
    default:
      why = "cannot be read";
      break;
  }
  plan.menu.problems.push_back({path, 0, why + ": the folder is listed instead"});
  plan.menu.entries = {listing()};
}

}  // namespace

FolderMenu planFolderMenu(const SourceFolder& folder, const IncludeReader& read) {
  FolderMenu plan;
  for (std::string_view name : {kGophermap, kGph}) {
    if (!holdsFile(folder, name)) continue;
    std::string path = joined(folder.dir, name);
    plan.style = name == kGophermap ? MenuStyle::kGophermap : MenuStyle::kGph;
    plan.menuFile = name;
    Inclusion in = read(path, std::string(name));
    if (in.kind != Inclusion::Kind::kText || holdsBinary(in.text)) {
      listInstead(plan, path, in);
    } else if (plan.style == MenuStyle::kGophermap) {
      plan.menu = parseGophermap(path, in.text, read);
    } else {
      plan.menu = parseGph(path, in.text);
    }
    // Returning even after a failed read keeps index.gph from standing in for a gophermap that
    // could not be used.
    return plan;
  }

  LinksFolder links;
  links.dir = folder.dir;
  bool any = !folder.capNames.empty();
  for (const SourceFolder::Entry& e : folder.entries) {
    if (!e.name.starts_with(".")) {
      links.entries.push_back({e.name, e.folder});
      continue;
    }
    if (e.folder) continue;
    // Any dot file of records is a links file; .names names the entries.
    std::string path = joined(folder.dir, e.name);
    Inclusion in = read(path, e.name);
    // A dot file that cannot be read as text is passed over without a Problem, since nothing yet
    // says it was meant for the menu.
    if (in.kind != Inclusion::Kind::kText) continue;
    if (e.name == ".names") {
      links.names.push_back({path, in.text});
      any = true;
    } else if (e.name == ".Links" || looksLikeLinks(in.text)) {
      links.links.push_back({path, in.text});
      any = true;
    }
  }
  for (const std::string& name : folder.capNames) {
    std::string path = joined(folder.dir, ".cap/" + name);
    // Names are looked up from the folder of the first argument. Passing "dir/.cap" as if it were
    // a file makes that folder "dir", so ".cap/x" leads to "dir/.cap/x".
    Inclusion in = read(joined(folder.dir, ".cap"), ".cap/" + name);
    if (in.kind == Inclusion::Kind::kText) links.caps[name] = {path, in.text};
  }
  if (!any) {
    plan.menu.entries = {listing()};
    return plan;
  }
  plan.style = MenuStyle::kLinks;
  plan.menu = buildLinksMenu(links);
  return plan;
}

}  // namespace qbsite
