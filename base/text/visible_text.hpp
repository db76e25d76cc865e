#pragma once

// Text from anywhere (what a tool wrote) as a terminal can show it without being steered by it.
//
// Line feeds, tabs and "\r\n" line ends stay as they are, so the text still reads as its lines.
// Every other control character is shown as an escape: a carriage return on its own as \r (it
// would return to the line's start and let what follows overwrite what came before), NUL as \0,
// the rest of C0, DEL and the C1 controls U+0080 to U+009F as \u{1b}, \u{7f}, \u{9b}; so neither
// an escape sequence nor a returned carriage can repaint the screen or rewrite a line. Bytes that
// are not UTF-8 become U+FFFD, as lossy decoding gives them. Everything else is kept, a backslash
// too: the text is for reading, and the JSON report keeps it exact.

#include <ostream>
#include <string>
#include <string_view>

namespace intake::text {

// Writes the text in pieces, without building a copy of it.
void write_visible(std::string_view text, std::ostream& out);

std::string visible_text(std::string_view text);

// As visible_text(), with line feeds escaped too (\n, and \r\n for a "\r\n" line end), so that
// the text stays on one line: a diagnostic that names a path the user or a tool chose.
std::string visible_line(std::string_view text);

}  // namespace intake::text
