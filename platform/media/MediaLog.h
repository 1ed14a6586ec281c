#pragma once

#include <QLoggingCategory>

// Failures of the media engine; nothing is logged while a stream plays normally.
Q_DECLARE_LOGGING_CATEGORY(rjMedia)
