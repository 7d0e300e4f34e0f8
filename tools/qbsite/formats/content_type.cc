/*
 * Gives a file its one-character item type by asking libmagic, where the build has it, for a MIME
 * name and charset, and by turning to the name's extension when that answer is empty or generic.
 * ContentTyper opens the database once, holds it as an untyped cookie and closes it in its
 * destructor. classify splits the answer in two and walks a chain of tests whose order matters:
 * text and media families, then the document and archive lists, then whatever else the charset
 * shows to be text. The extension table settles the cases left without a specific name.
 */
#include "tools/qbsite/formats/content_type.h"

#ifdef QB_HAVE_MAGIC
#include <magic.h>
#endif

#include <cctype>

namespace qbsite {
namespace {

struct Extension {
  std::string_view ext;
  char type;
};

// Keys stand in lower case without a dot, as typeByExtension builds them; an entry in capitals
// would not match.
constexpr Extension kExtensions[] = {
    {"txt", '0'},  {"text", '0'}, {"md", '0'},   {"asc", '0'},  {"nfo", '0'},   {"diz", '0'},
    {"csv", '0'},  {"log", '0'},  {"htm", 'h'},  {"html", 'h'}, {"xhtml", 'h'}, {"gif", 'g'},
    {"png", 'I'},  {"jpg", 'I'},  {"jpeg", 'I'}, {"bmp", 'I'},  {"webp", 'I'},  {"tif", 'I'},
    {"tiff", 'I'}, {"ico", 'I'},  {"pcx", 'I'},  {"wav", 's'},  {"mp3", 's'},   {"ogg", 's'},
    {"flac", 's'}, {"au", 's'},   {"aiff", 's'}, {"mid", 's'},  {"midi", 's'},  {"voc", 's'},
    {"mp4", ';'},  {"avi", ';'},  {"mkv", ';'},  {"mov", ';'},  {"mpg", ';'},   {"webm", ';'},
    {"pdf", 'd'},  {"ps", 'd'},   {"doc", 'd'},  {"docx", 'd'}, {"odt", 'd'},   {"hqx", '4'},
    {"zip", '5'},  {"gz", '5'},   {"tgz", '5'},  {"tar", '5'},  {"bz2", '5'},   {"xz", '5'},
    {"7z", '5'},   {"rar", '5'},  {"lzh", '5'},  {"lha", '5'},  {"arj", '5'},   {"z", '5'},
    {"zst", '5'},  {"arc", '5'},  {"zoo", '5'},
};

// Names must match whole. An archive's MIME name missing here is not rescued by its extension:
// unless the charset reads as text, the file ends as '9' even when called x.zip.
constexpr std::string_view kArchives[] = {
    "application/zip",
    "application/gzip",
    "application/x-gzip",
    "application/x-tar",
    "application/x-bzip2",
    "application/x-xz",
    "application/x-7z-compressed",
    "application/x-rar",
    "application/vnd.rar",
    "application/x-compress",
    "application/zstd",
    "application/x-lzh-compressed",
    "application/x-arj",
    "application/x-lha",
    "application/x-cpio",
    "application/x-lzip",
    "application/x-lzma",
    "application/x-zoo",
    "application/x-arc",
    "application/java-archive",
};

constexpr std::string_view kDocuments[] = {
    "application/pdf",
    "application/postscript",
    "application/msword",
    "application/vnd.oasis.opendocument.text",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
};

template <size_t N>
bool among(std::string_view mime, const std::string_view (&list)[N]) {
  for (std::string_view m : list) {
    if (m == mime) return true;
  }
  return false;
}

// Character sets of text whose lines can be converted byte for byte.
bool lineText(std::string_view charset) {
  // UTF-16 fails this test: its line ends are two-byte units, which a byte-wise conversion would
  // break.
  return charset == "us-ascii" || charset == "utf-8" || charset == "iso-8859-1" ||
         charset == "unknown-8bit";
}

// The content database, where the build found one; without it every
// answer is "nothing known" and types come from names.
void* openDatabase() {
#ifdef QB_HAVE_MAGIC
  // The two MIME flags make the answer read like "text/plain; charset=us-ascii", the form that
  // classify splits.
  magic_t m = magic_open(MAGIC_MIME_TYPE | MAGIC_MIME_ENCODING | MAGIC_NO_CHECK_COMPRESS);
  if (m == nullptr) return nullptr;
  if (magic_load(m, nullptr) != 0) {
    magic_close(m);
    return nullptr;
  }
  return m;
#else
  return nullptr;
#endif
}

void closeDatabase(void* cookie) {
#ifdef QB_HAVE_MAGIC
  magic_close(static_cast<magic_t>(cookie));
#else
  static_cast<void>(cookie);
#endif
}

const char* describe(void* cookie, std::string_view head) {
#ifdef QB_HAVE_MAGIC
  // The text returned belongs to the handle and lasts until its next use, so classify has to copy
  // what it keeps.
  return magic_buffer(static_cast<magic_t>(cookie), head.data(), head.size());
#else
  static_cast<void>(cookie);
  static_cast<void>(head);
  return nullptr;
#endif
}

}  // namespace

char typeByExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  // "notes", ".profile" and "name." count as having no extension; "a.tar.gz" goes on with "gz" and
  // gives '5'.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return '\0';
  std::string ext;
  for (char c : name.substr(dot + 1)) {
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const Extension& e : kExtensions) {
    if (e.ext == ext) return e.type;
  }
  return '\0';
}

ContentTyper::ContentTyper() : cookie_(openDatabase()) {}

ContentTyper::~ContentTyper() {
  if (cookie_ != nullptr) closeDatabase(cookie_);
}

ContentType ContentTyper::classify(std::string_view head, std::string_view name) const {
  ContentType out;
  const char* said = nullptr;
  if (cookie_ != nullptr && !head.empty()) {
    said = describe(cookie_, head);
  }
  std::string_view mime = said != nullptr ? said : "";
  std::string_view charset;
  // The charset is taken first because shortening mime drops it: "image/png; charset=binary" ends
  // as "image/png" and "binary".
  if (size_t semi = mime.find(';'); semi != std::string_view::npos) {
    charset = mime.substr(semi + 1);
    mime = mime.substr(0, semi);
    if (size_t eq = charset.find('='); eq != std::string_view::npos)
      charset = charset.substr(eq + 1);
  }
  out.label = mime.empty() ? (head.empty() ? "empty" : "unknown") : std::string(mime);

  char ext = typeByExtension(name);
  if (mime == "text/html") {
    out.type = 'h';
  } else if (mime.starts_with("text/") ||
             ((mime.empty() || mime == "application/octet-stream") && ext == '0') ||
             (mime.empty() && ext == '\0' && !head.empty())) {
    // Text by content, or by name when the content says nothing against it.
    if (lineText(charset) || (charset.empty() && head.find('\0') == std::string_view::npos)) {
      // Without a database the charset is empty, and it is the lack of a NUL in head that lets a
      // README or a .txt file through.
      out.type = '0';
      out.text = true;
    } else {
      // UTF-16 text comes here, and so does a .txt file that the database calls octet-stream with
      // charset "binary".
      out.type = '9';
    }
  } else if (mime == "image/gif") {
    out.type = 'g';
  } else if (mime.starts_with("image/")) {
    out.type = 'I';
  } else if (mime.starts_with("audio/")) {
    out.type = 's';
  } else if (mime.starts_with("video/")) {
    out.type = ';';
  } else if (among(mime, kDocuments)) {
    // Documents and archives are tested before the charset, so PostScript reported as us-ascii
    // stays 'd' and is not converted as text.
    out.type = 'd';
  } else if (mime == "application/mac-binhex40") {
    out.type = '4';
  } else if (among(mime, kArchives)) {
    out.type = '5';
  } else if (lineText(charset)) {
    // Text of a kind the database names otherwise (JSON, mail, scripts).
    out.type = '0';
    out.text = true;
  } else if (head.empty()) {
    // An empty file is text unless its name says otherwise.
    out.type = ext == '\0' ? '0' : ext;
    out.text = out.type == '0';
  } else if (mime.empty() || mime == "application/octet-stream") {
    // Generic data named x.zip becomes '5'; with no known extension it stays '9'.
    out.type = ext == '\0' || ext == '0' ? '9' : ext;
  } else {
    out.type = '9';
  }
  return out;
}

}  // namespace qbsite
