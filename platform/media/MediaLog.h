#pragma once

#include <QLoggingCategory>

// Failures of the media engine, and the rare turns of its margin against the
// network (a tempo change, a cut); nothing else is logged while a stream plays.
Q_DECLARE_LOGGING_CATEGORY(rjMedia)
