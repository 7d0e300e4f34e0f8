// The Gopher item type of a file of the source, from what its first bytes
// hold (the system's content database), and from its name's extension
// when the content says nothing more than "data": text 0, HTML h, GIF g,
// other images I, sounds s, films ;, documents d, BinHex 4, archives 5,
// anything else 9.
#ifndef QUILLBANK_TOOLS_QBSITE_FORMATS_CONTENT_TYPE_H_
#define QUILLBANK_TOOLS_QBSITE_FORMATS_CONTENT_TYPE_H_

#include <string>
#include <string_view>

namespace qbsite {

struct ContentType {
  char type = '9';
  bool text = false;  // lines to convert to CR LF (type 0 only)
  std::string label;  // what the content is, for reports ("image/png")
};

// The bytes of a file's start that are enough to tell its type.
constexpr size_t kContentHeadBytes = 1 << 20;

class ContentTyper {
 public:
  // Opens the content database; without it (missing, unreadable) types
  // come from extensions alone.
  ContentTyper();
  ~ContentTyper();
  ContentTyper(const ContentTyper&) = delete;
  ContentTyper& operator=(const ContentTyper&) = delete;

  bool hasDatabase() const { return cookie_ != nullptr; }

  // The type of a file named `name` that begins with `head` (all of it when
  // shorter than kContentHeadBytes).
  ContentType classify(std::string_view head, std::string_view name) const;

 private:
  void* cookie_ = nullptr;
};

// The type its extension gives a file named `name`, '\0' for none known.
char typeByExtension(std::string_view name);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_FORMATS_CONTENT_TYPE_H_
