#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How the renderer shows text it did not write itself (file names, manifest cells, arguments) in its messages. A
// name may hold anything but '/' and NUL, and a terminal acts on some of it: escape sequences set its title, clear
// it or write the clipboard, and bidi controls reorder what follows. So every message line goes through ShownText
// before it is printed.

// The length of the well-formed UTF-8 sequence at the start of `s` (shortest form, no surrogates, at most
// U+10FFFF; a NUL byte is none), or 0 when there is none there.
std::size_t Utf8SequenceLength(std::string_view s);

// `text` as it is printed: each byte that is not part of a well-formed UTF-8 sequence as \xHH, the controls
// U+0000-001F and U+007F-009F and the bidi controls U+202A-202E and U+2066-2069 as \u{H} (the code point in
// lower-case hex), a backslash as \\; everything else unchanged.
std::string ShownText(std::string_view text);

// The most code points of a cell that a message quotes.
inline constexpr std::size_t kMaxQuotedCodePoints = 200;

// A cell as a message quotes it: the whole cell when it has at most kMaxQuotedCodePoints code points, else that
// many (cut between two code points, a byte that is not UTF-8 counting as one) followed by "...".
std::string CellExcerpt(std::string_view cell);
