// Lines joined with CR LF after each, as DOS text files and Gopher replies
// have them.
#ifndef QUILLBANK_TESTS_TESTING_CRLF_H_
#define QUILLBANK_TESTS_TESTING_CRLF_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace qbtest {

inline std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out.append(l);
    out.append("\r\n");
  }
  return out;
}

}  // namespace qbtest

#endif  // QUILLBANK_TESTS_TESTING_CRLF_H_
