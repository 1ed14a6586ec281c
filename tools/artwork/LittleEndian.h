#pragma once

#include <QByteArray>
#include <QtEndian>

namespace artwork {

// Appends little-endian words, as the BMP and ICO headers store them.
inline void put16(QByteArray &out, int value)
{
    char b[2];
    qToLittleEndian<quint16>(quint16(value), b);
    out.append(b, 2);
}

inline void put32(QByteArray &out, qint64 value)
{
    char b[4];
    qToLittleEndian<quint32>(quint32(value), b);
    out.append(b, 4);
}

} // namespace artwork
