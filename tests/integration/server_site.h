// A small Gopher tree in DOS text format for the server program, and the
// options that start build/bin/quillbank on it: drive C is the tree, the
// program runs in C:\GOPHER, MYIP is 127.0.0.1 and the port a free one.
#ifndef QUILLBANK_TESTS_INTEGRATION_SERVER_SITE_H_
#define QUILLBANK_TESTS_INTEGRATION_SERVER_SITE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/testing/crlf.h"
#include "tests/testing/process.h"
#include "tests/testing/server.h"
#include "tests/testing/temp_folder.h"

namespace servertest {

inline const std::string kMenu =
    qbtest::crlf({"0A document\tDOC.TXT\t127.0.0.1\t70", ".menu lines are sent as they are"});
inline const std::string kDocument =
    qbtest::crlf({"first", ".", "..x", "", "last"}) + "\x1a" + "after the end\r\n";
inline const std::string kDocumentReply = qbtest::crlf({"first", " .", " ..x", "", "last", "."});

struct Site {
  Site() {
    root.write("GOPHER/INDEX.GOP", kMenu);
    root.write("GOPHER/DOC.TXT", kDocument);
    root.write("GOPHER/SUB/SUB.GOP", qbtest::crlf({"iIn SUB"}));
    root.write("GOPHER/NOTES.TXT", "not a menu\r\n");
  }

  // Starts the server with `args` and the standard environment; `env` adds
  // to it or, with an empty value, leaves a variable out.
  qbtest::Process::Options options(std::vector<std::string> args,
                                   std::vector<std::pair<std::string, std::string>> env = {},
                                   std::string program = qbtest::binaryPath("quillbank")) const {
    return qbtest::serverOptions(root.path(), std::move(args), std::move(env), root / "GOPHER",
                                 std::move(program));
  }

  std::string log() const { return root.read("GOPHER/QBANKLOG.LOG"); }

  qbtest::TempFolder root;
};

}  // namespace servertest

#endif  // QUILLBANK_TESTS_INTEGRATION_SERVER_SITE_H_
