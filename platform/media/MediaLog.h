#pragma once

#include <QLoggingCategory>
#include <QString>

#include <string_view>

// Failures of the media engine at warning level, each cause once in a row.
// The margin's readings (once a second) and its turns (a tempo change, a cut)
// are debug and info, which the category leaves out unless QT_LOGGING_RULES
// asks for them: a listener's journal gets nothing while all is well.
Q_DECLARE_LOGGING_CATEGORY(rjMedia)

namespace media {

// Text that came from outside the program (what a station sent, and the
// error texts that quote it), made fit for a terminal or the journal: every
// control character (C0, DEL, C1; ESC with them, so no escape sequence
// survives) is written out as \xNN, and bytes that are not UTF-8 become
// U+FFFD. Everything logged that a station could have written goes through
// this.
QString loggable(std::string_view outside);

} // namespace media
