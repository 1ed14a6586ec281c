#include "platform/media/MediaLog.h"

Q_LOGGING_CATEGORY(rjMedia, "rj.media", QtWarningMsg)
