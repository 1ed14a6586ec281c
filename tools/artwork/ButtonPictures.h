#pragma once

#include <QList>
#include <QString>

class QImage;

namespace artwork {

enum class ButtonTone { Normal, Highlighted };

struct ButtonWord {
    QString name; // file name stem
    QString word; // the lettering on the plate
};

QList<ButtonWord> buttonWords();

// A 145 x 47 button picture. Only the face (columns 9-135, rows 5-41) depends
// on the tone, so swapping the two pictures changes nothing around the plate.
QImage renderButton(const QString &word, ButtonTone tone);

} // namespace artwork
