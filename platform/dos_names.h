// The 8.3 rules of DOS names: which host names DOS sees and as what, how a
// requested name is normalised, and how a pattern matches. Pure functions of
// their arguments; nothing here touches the host or holds state.
//
// A DOS name has a base of 1 to 8 characters and an optional extension of 1
// to 3, one dot at most and not leading, and no blank or character DOS
// forbids; it is written in upper case. A requested name is cut to 8 + 3, so
// WAISPLUSX finds WAISPLUS.
#ifndef QUILLBANK_PLATFORM_DOS_NAMES_H_
#define QUILLBANK_PLATFORM_DOS_NAMES_H_

#include <string>
#include <string_view>

namespace pc::dosfs {

// Upper case of an ASCII letter; any other byte as it is.
char upper(char c);
// The DOS name (upper case) of a host name, or "" when it does not fit 8.3.
std::string dosNameOf(std::string_view hostName);
// A requested component: upper case, cut to 8 + 3.
std::string normalize(std::string_view component);
// Whether a name or path holds a character below 32 or DEL. Such a name is no DOS
// name, even where the 8.3 cut would drop the character.
bool holdsControl(std::string_view text);
// Whether `name` (normalized) can be created: a valid 8.3 name.
bool creatable(std::string_view name);
// DOS wildcard match of a normalized name against a normalized pattern: "?"
// matches any one character, "*" fills the rest of the base or extension.
bool matches(std::string_view pattern, std::string_view name);
// The 8 + 3 form of a name or pattern: blanks pad the base and extension,
// "*" becomes "?"s to the end of its part. matches() compares these forms.
std::string fcbForm(std::string_view name);
bool fcbMatches(std::string_view patternFcb, std::string_view nameFcb);

}  // namespace pc::dosfs

#endif  // QUILLBANK_PLATFORM_DOS_NAMES_H_
