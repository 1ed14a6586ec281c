#include "platform/media/MediaLog.h"

Q_LOGGING_CATEGORY(rjMedia, "rj.media", QtWarningMsg)

namespace media {

QString loggable(std::string_view outside)
{
    // Decoded first: a C1 control is a character (U+0080-U+009F), and its
    // lone byte in text that is not UTF-8 is one of the bytes replaced.
    const QString text = QString::fromUtf8(outside.data(), qsizetype(outside.size()));
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            out += QStringLiteral("\\x%1").arg(unsigned(code), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace media
