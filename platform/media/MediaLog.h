#pragma once

#include <QLoggingCategory>

// Failures of the media engine at warning level, each cause once in a row.
// The margin's readings (once a second) and its turns (a tempo change, a cut)
// are debug and info, which the category leaves out unless QT_LOGGING_RULES
// asks for them: a listener's journal gets nothing while all is well.
Q_DECLARE_LOGGING_CATEGORY(rjMedia)
