// Every status text the media engine can give, laid out in the status
// label as the window description builds it: the cause stays readable.

#include "platform/media/StatusText.h"
#include "platform/runtime/Application.h"
#include "platform/runtime/Label.h"
#include "player_window/frmRadioJutrozor2.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <QTest>

#include <vector>

using namespace media;

namespace {

// The natural width of each line `text` takes when wrapped at words, as
// QLabel wraps it.
std::vector<qreal> wrappedLines(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    std::vector<qreal> widths;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        widths.push_back(line.naturalTextWidth());
    }
    layout.endLayout();
    return widths;
}

} // namespace

class StatusTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyStatusText_fitsTwoLinesOfTheStatusLabel()
    {
        runtime::Application::installFontSubstitutes();
        const ::frmRadioJutrozor2 window; // built from its description, never loaded or shown
        auto *label = window.findChild<runtime::Label *>(QStringLiteral("Label1"));
        QVERIFY(label);
        QVERIFY(label->wordWrap());
        const QFontMetrics metrics(label->font());
        const int width = label->contentsRect().width();

        std::vector<std::optional<MediaError>> failures{std::nullopt};
        for (int cause = 0; cause < causeCount; ++cause)
            failures.push_back(MediaError{Cause(cause), 0, {}});
        for (unsigned status : {400u, 401u, 403u, 404u, 410u, 418u, 451u, 500u, 502u, 503u, 504u, 599u})
            failures.push_back(MediaError{Cause::HttpStatus, status, {}});

        int checked = 0;
        for (Phase phase : {Phase::Closed, Phase::Stopped, Phase::Connecting, Phase::Buffering, Phase::Playing,
                            Phase::Waiting}) {
            for (const auto &failure : failures) {
                if (phase == Phase::Waiting && !failure)
                    continue; // the engine waits only after a failure
                for (int percent : {0, 100}) {
                    const QString text = QString::fromStdString(statusText(phase, failure, percent));
                    QVERIFY(!text.isEmpty());
                    const std::vector<qreal> lines = wrappedLines(text, label->font(), width);
                    QVERIFY2(lines.size() <= 2 && int(lines.size()) * metrics.lineSpacing() <= label->height(),
                             qPrintable(QString("'%1' takes %2 lines").arg(text).arg(lines.size())));
                    for (qreal lineWidth : lines)
                        QVERIFY2(lineWidth <= width, qPrintable(QString("'%1' is cut at the right").arg(text)));
                    ++checked;
                }
            }
        }
        QVERIFY(checked > 2 * causeCount);
    }
};

QTEST_MAIN(StatusTextsTest)
#include "tst_status_texts.moc"
