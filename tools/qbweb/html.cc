/*
 * Turns bytes of unknown coding into UTF-8 for HTML, and raw bytes into URL text. escapeHtml
 * settles the coding once for the whole text, and both it and isUtf8 lean on utf8Length to step
 * over one sequence at a time. A caller that feeds a page in pieces has to carry the choice
 * between calls itself, since nothing is remembered here.
 */
#include "tools/qbweb/html.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace qbweb {

namespace {

// The upper half of code page 437, the character set of DOS text files.
constexpr const char* kCodePage437[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// What would end an element's text or a quoted attribute.
constexpr std::pair<char, std::string_view> kEntities[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"},
};

// The length of the valid UTF-8 sequence at the start of `s` (not ASCII),
// or 0. Overlong forms, surrogates and code points past U+10FFFF are not
// valid.
size_t utf8Length(std::string_view s) {
  auto byte = [&s](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t b = byte(0);
  size_t n = 0;
  uint32_t min = 0;
  uint32_t cp = 0;
  // The bytes c0 and c1 could only start overlong forms, and f5 and above only code points past
  // the range. For c3 a9, cp starts as 3 and becomes 3 * 64 + 0x29 = 0xe9, which is "é".
  if (b >= 0xc2 && b <= 0xdf) {
    n = 2, min = 0x80, cp = b & 0x1f;
  } else if (b >= 0xe0 && b <= 0xef) {
    n = 3, min = 0x800, cp = b & 0x0f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 4, min = 0x10000, cp = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; the check also keeps byte(i) below from
  // reading past the end.
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3f);
  }
  // The bytes e0 80 80 pass the checks above but give cp 0, below the 0x800 that three bytes must
  // reach.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

}  // namespace

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
    } else if (size_t n = utf8Length(text.substr(i)); n > 0) {
      i += n;
    } else {
      return false;
    }
  }
  return true;
}

std::string escapeHtml(std::string_view text, TextCoding coding) {
  // One bad byte changes the reading of the whole text: c3 a9 alone is "é", but with a lone c4
  // after it the same two bytes come out as "├⌐".
  bool utf8 = coding == TextCoding::kAuto && isUtf8(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8 ? utf8Length(text.substr(i)) : 0;
      if (n > 0) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out.append(kCodePage437[c - 0x80]);
        ++i;
      }
      continue;
    }
    ++i;
    auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                               [c](const auto& e) { return e.first == c; });
    if (entity != std::end(kEntities)) {
      out.append(entity->second);
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      // LF and CR are replaced as well, so the text has to be split into lines before it comes
      // here.
      out.append(kReplacement);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Works on bytes, not characters, so a selector in any coding comes back unchanged when decoded:
// e9 becomes %E9 and a blank %20.
std::string percentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    // The cast comes first because char may be signed, and a negative value would index outside
    // kHex.
    auto c = static_cast<uint8_t>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace qbweb
