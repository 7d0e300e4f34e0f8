/*
 * Checks how names and paths in DOS form become files and folders on the host, and what stays out
 * of reach. The first tests call the name functions of pc::dosfs directly; the others build
 * folders, case variants and symbolic links on the host and then walk them through the drive
 * calls. Relative paths start from a drive's own current directory, so tests that use them set it
 * first. What a name may reach has to come out the same whether a path is opened, entered or
 * turned into a host path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_drives_internal.h"
#include "platform/dos_folder_view.h"
#include "platform/dos_names.h"
#include "tests/platform/fixtures/dos_fixture.h"

namespace {

TEST(DosNames, HostNamesThatFitAndRequestsThatAreCut) {
  // A host name that does not fit 8.3 is left out rather than shortened, so toolong12 with its
  // nine characters gives nothing. A request, in the second table, is cut to fit instead.
  struct Case {
    const char* host;
    const char* dos;  // "" = does not exist for DOS
  } cases[] = {
      {"readme.txt", "README.TXT"},
      {"Gopher", "GOPHER"},
      {"waisplus", "WAISPLUS"},
      {"a.b", "A.B"},
      {"toolong12", ""},
      {"a.text", ""},
      {"a.b.c", ""},
      {".hidden", ""},
      {"name.", ""},
      {"two words", ""},
      {"semi;colon", ""},
      {"x\x01y", ""},
      {"caf\xc3\xa9", ""},
      {"$ok~!.{}", "$OK~!.{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::dosfs::dosNameOf(c.host), c.dos) << c.host;

  struct Cut {
    const char* request;
    const char* normalized;
  } cuts[] = {{"waisplusx", "WAISPLUS"},
              {"toolongname.text", "TOOLONGN.TEX"},
              {"a", "A"},
              {"a.", "A"},
              {"*.gop", "*.GOP"}};
  for (const Cut& c : cuts) EXPECT_EQ(pc::dosfs::normalize(c.request), c.normalized) << c.request;
}

TEST(DosNames, WildcardsFollowDosRules) {
  // *.* also takes names without an extension, while a lone * takes only those. *.GOP needs the
  // dot, so a file named GOP does not match.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.GOP", "INDEX.GOP", true}, {"*.GOP", "INDEX.GO", false}, {"*.GOP", "GOP", false},
      {"*.*", "README", true},      {"*.*", "A.B", true},         {"*", "README", true},
      {"*", "A.TXT", false},        {"?.TXT", "A.TXT", true},     {"?.TXT", "AB.TXT", false},
      {"A*.T?T", "ABC.TXT", true},  {"A*.T?T", "BAC.TXT", false}, {"INDEX.GOP", "INDEX.GOP", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::dosfs::matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

class DosPaths : public DosTree {};

TEST_F(DosPaths, ChangeDirAndCurrentDirectory) {
  dir("c/gopher/docs");
  dir("c/Mixed/Sub");
  dir("c/waisplus");
  dir("c/toolong123");
  dir("c/a.b.c");
  put("c/gopher/file.txt", "x");
  // The expected directory has no drive and no leading backslash, so the root is empty text. A
  // refused change, with 3 for a path and 15 for a drive, keeps the old directory. A forward slash
  // does not separate folders, and .. at the root stays there.
  struct Case {
    const char* from;
    const char* path;
    int16_t rc;
    const char* after;
  } cases[] = {
      {"\\", "GOPHER", 0, "GOPHER"},
      {"\\", "gopher\\docs", 0, "GOPHER\\DOCS"},
      {"\\", "gopher\\docs\\", 0, "GOPHER\\DOCS"},
      {"\\", "/gopher/docs", 3, ""},
      {"\\", "gopher/docs", 3, ""},
      {"\\GOPHER", "DOCS", 0, "GOPHER\\DOCS"},
      {"\\GOPHER", "\\mixed\\sub", 0, "MIXED\\SUB"},
      {"\\GOPHER\\DOCS", "..\\..\\..\\..", 0, ""},
      {"\\GOPHER\\DOCS", "..\\.\\..\\MIXED", 0, "MIXED"},
      {"\\GOPHER", "\\", 0, ""},
      {"\\GOPHER", "C:", 0, "GOPHER"},
      {"\\GOPHER", "c:docs", 0, "GOPHER\\DOCS"},
      {"\\", "WAISPLUSX", 0, "WAISPLUS"},
      {"\\GOPHER", "TOOLONG123", 3, "GOPHER"},
      {"\\GOPHER", "\\A.B.C", 3, "GOPHER"},
      {"\\GOPHER", "NOSUCH", 3, "GOPHER"},
      {"\\GOPHER", "FILE.TXT", 3, "GOPHER"},
      {"\\GOPHER", "", 3, "GOPHER"},
      {"\\GOPHER", "Q:\\", 15, "GOPHER"},
  };
  for (const Case& c : cases) {
    // The start begins with a backslash in each row, so no row depends on where the one before it
    // ended.
    ASSERT_EQ(pc::changeDir(c.from), 0) << c.from;
    EXPECT_EQ(pc::changeDir(c.path), c.rc) << c.path;
    std::string now;
    EXPECT_EQ(pc::getCurrentDirectory(0, now), 0);
    EXPECT_EQ(now, c.after) << c.path;
    EXPECT_EQ(pc::currentDrive(), 2);
  }
}

TEST_F(DosPaths, EachDriveKeepsItsOwnDirectory) {
  dir("c/gopher");
  put("d/data/x", "on d");
  ASSERT_TRUE(pc::mapDrive('d', host("d")));
  ASSERT_EQ(pc::changeDir("\\GOPHER"), 0);
  ASSERT_EQ(pc::changeDir("D:\\DATA"), 0);
  EXPECT_EQ(pc::currentDrive(), 2);  // changeDir never switches drives

  std::string c, d;
  // Drives are counted in two ways. getCurrentDirectory takes 0 for the current drive and 1 for A,
  // so C is 3 and D is 4; setCurrentDrive, currentDrive and driveFolder have A at 0, so there D is
  // 3.
  EXPECT_EQ(pc::getCurrentDirectory(3, c), 0);
  EXPECT_EQ(pc::getCurrentDirectory(4, d), 0);
  EXPECT_EQ(c, "GOPHER");
  EXPECT_EQ(d, "DATA");

  std::string where;
  ASSERT_EQ(pc::hostPathOf("d:x", where), 0);  // relative to D's own directory
  EXPECT_EQ(where, pc::driveFolder(3) + "/data/x");

  EXPECT_EQ(pc::setCurrentDrive(3), 0);
  EXPECT_EQ(pc::getCurrentDirectory(0, d), 0);
  EXPECT_EQ(d, "DATA");
  EXPECT_EQ(pc::setCurrentDrive(4), pc::kDosInvalidDrive);
  EXPECT_EQ(pc::setCurrentDrive(200), pc::kDosInvalidDrive);
  EXPECT_EQ(pc::currentDrive(), 3);
  EXPECT_EQ(pc::getCurrentDirectory(5, d), pc::kDosInvalidDrive);
  EXPECT_EQ(pc::getCurrentDirectory(27, d), pc::kDosInvalidDrive);
}

TEST_F(DosPaths, NothingOutsideTheMappedFoldersCanBeReached) {
  put("secret.txt", "outside");
  put("etc/passwd", "outside");
  put("c/inside.txt", "inside");
  dir("c/gopher");
  ASSERT_EQ(symlink(host("secret.txt").c_str(), host("c/LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink("../secret.txt", host("c/rel.txt").c_str()), 0);
  // A link to the folder above C: if it were followed, the whole test tree would open up below
  // \UP.
  ASSERT_EQ(symlink(top_.c_str(), host("c/up").c_str()), 0);
  ASSERT_EQ(symlink("inside.txt", host("c/good.txt").c_str()), 0);
  ASSERT_EQ(symlink(host("c/inside.txt").c_str(), host("c/abs.txt").c_str()), 0);
  ASSERT_EQ(symlink(host("c/gopher").c_str(), host("c/absdir").c_str()), 0);
  ASSERT_EQ(pc::changeDir("GOPHER"), 0);

  const std::string outside[] = {
      "..\\..\\..\\ETC\\PASSWD",
      "..\\SECRET.TXT",
      "\\..\\..\\SECRET.TXT",
      "C:..\\..\\SECRET.TXT",
      "../../etc/passwd",
      "/etc/passwd",
      host("secret.txt"),
      "C:" + host("etc/passwd"),
      "\\LINK.TXT",
      "\\REL.TXT",
      "\\UP\\SECRET.TXT",
      "\\UP\\ETC\\PASSWD",
      "....\\SECRET.TXT",
      "\\UP",
  };
  // Each path goes through four calls, since a rule kept by one alone would leave the others open.
  // Only success is ruled out, because the code depends on the path.
  for (const std::string& path : outside) {
    pc::TextFile text;
    EXPECT_NE(pc::openText(text, path), 0) << path;
    pc::ByteFile bytes;
    pc::setFileMode(0);
    EXPECT_NE(pc::openFile(bytes, path), 0) << path;
    std::string where;
    EXPECT_NE(pc::hostPathOf(path, where), 0) << path << " -> " << where;
    EXPECT_NE(pc::changeDir(path), 0) << path;
  }

  // Creating never writes through a link DOS does not see, nor above C.
  pc::TextFile out;
  // The name is taken by a link that DOS does not see, so the call is refused; following it would
  // have emptied secret.txt.
  EXPECT_EQ(pc::rewriteText(out, "\\LINK.TXT"), pc::kDosAccessDenied);
  // Both steps up stop at the root of C, so the file is created as C:\NEW.TXT.
  ASSERT_EQ(pc::rewriteText(out, "..\\..\\NEW.TXT"), 0);
  EXPECT_EQ(pc::closeText(out), 0);
  EXPECT_TRUE(exists("c/NEW.TXT"));
  EXPECT_FALSE(exists("NEW.TXT"));
  EXPECT_EQ(get("secret.txt"), "outside");

  // A link that stays inside the drive is an ordinary file, whether its
  // target is written relative or absolute.
  for (const char* path : {"\\GOOD.TXT", "\\ABS.TXT"}) {
    pc::TextFile good;
    ASSERT_EQ(pc::openText(good, path), 0) << path;
    char ch = 0;
    EXPECT_EQ(pc::readTextChar(good, ch), 0) << path;
    EXPECT_EQ(ch, 'i') << path;
    EXPECT_EQ(pc::closeText(good), 0);
  }
  EXPECT_EQ(pc::changeDir("\\ABSDIR"), 0);
}

// Every component of a link's target must be a name the DOS view shows.
TEST_F(DosPaths, ALinksTargetObeysTheRulesOfAName) {
  put("c/.hidden/secret.txt", "hidden");
  put("c/Long Name Folder/deep.txt", "long");
  put("c/dup/READ.ME", "capitals");
  put("c/dup/Read.me", "shadowed");
  put("c/docs/a.txt", "a");
  dir("c/sub");
  const std::string c = host("c");
  using pc::Sight;
  // A target with a component the view hides gives kLinkToUnseen, whether written relative or
  // absolute; a loop or a missing target gives kBadLink. g5 leaves the drive's folder and comes
  // back into it, and g4 is a link to a link; both are served.
  struct Link {
    const char* name;
    std::string target;
    Sight sight;  // in the folder's view; kSeen: served
  } links[] = {
      {"h1.txt", ".hidden/secret.txt", Sight::kLinkToUnseen},
      {"h2.txt", c + "/.hidden/secret.txt", Sight::kLinkToUnseen},
      {"h3.txt", "Long Name Folder/deep.txt", Sight::kLinkToUnseen},
      {"h4.txt", c + "/Long Name Folder/deep.txt", Sight::kLinkToUnseen},
      {"h5.txt", "dup/Read.me", Sight::kLinkToUnseen},
      {"h6.txt", "docs/../.hidden/secret.txt", Sight::kLinkToUnseen},
      {"hdir", ".hidden", Sight::kLinkToUnseen},
      {"sub/up.txt", "../.hidden/secret.txt", Sight::kLinkToUnseen},
      {"loop1", "loop2", Sight::kBadLink},
      {"loop2", "loop1", Sight::kBadLink},
      {"gone.txt", "docs/none.txt", Sight::kBadLink},
      {"g1.txt", "docs/a.txt", Sight::kSeen},
      {"g2.txt", c + "/docs/a.txt", Sight::kSeen},
      {"g3.txt", c + "/docs/../docs/./a.txt", Sight::kSeen},
      {"g4.txt", "g1.txt", Sight::kSeen},
      {"g5.txt", "../c/docs/a.txt", Sight::kSeen},
      {"g6.txt", "dup/READ.ME", Sight::kSeen},
      {"sub/back.txt", "../docs/a.txt", Sight::kSeen},
      {"gdir", "docs", Sight::kSeen},
  };
  for (const Link& l : links) {
    ASSERT_EQ(symlink(l.target.c_str(), host("c/" + std::string(l.name)).c_str()), 0) << l.name;
  }
  std::string listedRoot;
  pc::SearchRec rec;
  for (int16_t rc = pc::findFirst("*.*", pc::kAttrArchive | pc::kAttrDirectory, rec); rc == 0;
       rc = pc::findNext(rec)) {
    listedRoot += rec.name + " ";
  }
  // In order of DOS name. The folders .hidden and Long Name Folder have no 8.3 name, and the
  // refused links are missing as if they did not exist.
  EXPECT_EQ(listedRoot, "DOCS DUP G1.TXT G2.TXT G3.TXT G4.TXT G5.TXT G6.TXT GDIR SUB ");

  std::vector<pc::HostEntry> view;
  ASSERT_EQ(pc::viewHostFolder("\\", view), 0);
  for (const Link& l : links) {
    std::string path = "\\" + std::string(l.name);
    std::replace(path.begin(), path.end(), '/', '\\');
    std::string where;
    bool seen = l.sight == Sight::kSeen;
    EXPECT_EQ(pc::hostPathOf(path, where) == 0, seen) << l.name << " -> " << where;
    // In this table the names with "dir" are the links to folders; they are tried with changeDir,
    // because openText refuses a folder anyway.
    bool isDir = std::string(l.name).find("dir") != std::string::npos;
    if (isDir) {
      EXPECT_EQ(pc::changeDir(path) == 0, seen) << l.name;
      ASSERT_EQ(pc::changeDir("\\"), 0);
      continue;
    }
    pc::TextFile text;
    EXPECT_EQ(pc::openText(text, path) == 0, seen) << l.name;
    if (seen) {
      EXPECT_EQ(pc::closeText(text), 0);
    }
    // The view was taken of the root alone, so links inside sub are not in it.
    if (std::string(l.name).find('/') != std::string::npos) continue;
    for (const pc::HostEntry& e : view) {
      if (e.hostName == l.name) {
        EXPECT_EQ(e.sight, l.sight) << l.name;
      }
    }
  }
  // The first path goes through a refused link. The second enters docs by a good link and then
  // asks for a hidden folder, which stays hidden after the step back too.
  for (const char* path : {"\\HDIR\\SECRET.TXT", "\\GDIR\\..\\.HIDDEN\\SECRET.TXT"}) {
    pc::TextFile text;
    EXPECT_NE(pc::openText(text, path), 0) << path;
  }
  pc::TextFile text;
  ASSERT_EQ(pc::openText(text, "\\GDIR\\A.TXT"), 0);
  EXPECT_EQ(pc::closeText(text), 0);
}

// The name in capitals is the DOS file, whichever the host lists first.
TEST_F(DosPaths, CaseVariantsOfOneNameShowAsOneTheCapitalsWin) {
  // The two folders get their files in opposite order, to vary the order in which the host may
  // list them.
  put("c/dup1/Read.Me", "small");
  put("c/dup1/READ.ME", "capitals");
  put("c/dup2/READ.ME", "capitals");
  put("c/dup2/read.me", "small");
  for (const char* d : {"DUP1", "DUP2"}) {
    pc::SearchRec rec;
    ASSERT_EQ(pc::findFirst(std::string(d) + "\\*.*", pc::kAttrArchive, rec), 0) << d;
    EXPECT_EQ(rec.name, "READ.ME");
    // "capitals" has 8 bytes where "small" has 5, so the size shows which file was listed; the
    // first letter read below does the same for opening.
    EXPECT_EQ(rec.size, 8) << d;
    EXPECT_EQ(pc::findNext(rec), pc::kDosNoMoreFiles) << d;
    pc::TextFile text;
    ASSERT_EQ(pc::openText(text, std::string(d) + "\\read.me"), 0) << d;
    char c = 0;
    EXPECT_EQ(pc::readTextChar(text, c), 0);
    EXPECT_EQ(c, 'c') << d;
    EXPECT_EQ(pc::closeText(text), 0);
  }
}

}  // namespace
