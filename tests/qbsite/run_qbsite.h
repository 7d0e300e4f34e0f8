// qbsite (or another program of the build) run as a user runs it, to its
// end, and what it writes read back: the lines of its output, the
// IMPORT.MAP an import leaves beside the site.
#ifndef QUILLBANK_TESTS_QBSITE_RUN_QBSITE_H_
#define QUILLBANK_TESTS_QBSITE_RUN_QBSITE_H_

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/testing/process.h"

namespace qbtest {

struct Outcome {
  int code = -1;  // -1 when it did not start, ended by a signal or ran past a minute
  std::string out;
  std::string err;
};

inline Outcome run(const std::string& program, std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
  Process p;
  Process::Options o;
  o.program = binaryPath(program);
  o.args = std::move(args);
  o.env = std::move(env);
  Outcome r;
  if (!p.start(o)) return r;
  r.code = p.wait(60000);
  r.out = p.out();
  r.err = p.err();
  return r;
}

inline Outcome qbsite(std::vector<std::string> args) { return run("qbsite", std::move(args)); }

// The pieces of `text` between the `sep` bytes; nothing after a last one.
inline std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// The imported documents' source paths by their new DOS path, from the
// text of an IMPORT.MAP.
inline std::map<std::string, std::string> importMap(const std::string& text) {
  std::map<std::string, std::string> byDos;
  for (std::string l : split(text, '\n')) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    size_t tab = l.find('\t');
    if (tab != std::string::npos) byDos[l.substr(tab + 1)] = l.substr(0, tab);
  }
  return byDos;
}

}  // namespace qbtest

#endif  // QUILLBANK_TESTS_QBSITE_RUN_QBSITE_H_
