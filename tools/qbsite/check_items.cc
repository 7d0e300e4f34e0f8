// qbsite check, items of other types.
#include "tools/qbsite/check_items.h"

#include "platform/system.h"
#include "server/extensions.h"
#include "server/url_page.h"

namespace qbsite {

// Both flags are set only after the whole setting parses, so a refused one leaves *on as the
// caller had it.
bool loadServedExtensions(ServedExtensions* on, std::string* unknown) {
  uint8_t set = 0;
  String255 name;
  if (!parseExtensions(pc::getEnv("QB_EXTENSIONS"), &set, &name)) {
    *unknown = name.view();
    return false;
  }
  on->files = (set & kExtensionFiles) != 0;
  on->url = (set & kExtensionUrl) != 0;
  return true;
}

// Adds at most one finding, the first obstacle met: a type that names no file comes before the
// extension, since no setting helps it, and with files off a missing file is not mentioned.
void checkOtherItem(const std::string& path, int n, char type, const std::string& sel,
                    bool fileFound, const ServedExtensions& on, Findings& out) {
  std::string t = "type " + std::string(1, type) + ": ";
  if (namesNoFile(type)) {
    out.add(path, n,
            t + "the server answers such a request with nothing: the client receives "
                "an empty reply");
  } else if (!on.files) {
    out.add(path, n,
            t + "served only with QB_EXTENSIONS=files; without it the client receives "
                "nothing");
  } else if (!fileFound) {
    out.add(path, n,
            "selector \"" + sel +
                "\": no such file from the start directory: the client receives "
                "nothing");
  }
}

// `sel` must already begin with "URL:", as checkLine makes sure; substr throws on a selector
// shorter than those four characters. "URL:x" leaves "x" as the address.
void checkUrlItem(const std::string& path, int n, const std::string& sel,
                  const ServedExtensions& on, Findings& out) {
  std::string address = sel.substr(std::string_view("URL:").size());
  if (!linkableAddress(address)) {
    out.add(path, n,
            "URL: link to \"" + address +
                "\": not an http, https, gopher or gophers address without blanks; the "
                "server's page only shows it, and clients may refuse or misread it");
    // One finding per item: a bad address is reported whether or not the url extension is on.
    return;
  }
  if (on.url) return;
  out.add(path, n,
          "URL: link: a client that asks the server for it (rather than opening it itself) gets "
          "the page only with QB_EXTENSIONS=url");
}

}  // namespace qbsite
