// The sound module's failures and the system sound's refusals, against a
// test resource table (sound_test.rc). Nothing here reaches a sound output.

#include "platform/Error.h"
#include "platform/system_sound/SystemSound.h"
#include "sound/modRadiJutrozor2.h"

#include <QCoreApplication>
#include <QTest>

#include <string>

using modRadiJutrozor2::SoundBytes;

class TestSoundModule : public QObject
{
    Q_OBJECT

private slots:
    void playResourceSound_missingResource_throwsAndLeavesBufferEmpty()
    {
        try {
            // The error message must name the missing id; it also serves as the failure text.
            PlayResourceSound(555);
            QFAIL("a missing resource raised nothing");
        } catch (const platform::Error &e) {
            QVERIFY2(std::string(e.what()).find("555") != std::string::npos, e.what());
        }
        QVERIFY(SoundBytes.empty());
    }

    void playResourceSound_emptyResource_throwsSubscriptOutOfRange()
    {
        try {
            // An empty resource fails with exactly this message and leaves no bytes behind.
            PlayResourceSound(7);
            QFAIL("an empty resource raised nothing");
        } catch (const platform::Error &e) {
            QCOMPARE(std::string(e.what()), std::string("Subscript out of range"));
        }
        QVERIFY(SoundBytes.empty());
    }

    void playResourceSound_notWave_raisesNothingAndKeepsBytes()
    {
        // A resource that is not a WAVE image raises nothing, and its bytes stay in SoundBytes.
        PlayResourceSound(8);
        const std::string text(SoundBytes.begin(), SoundBytes.end());
        QCOMPARE(text, std::string("not a WAVE image"));
    }

    void stopResourceSound_whenNothingPlays_doesNothing()
    {
        StopResourceSound();
        StopResourceSound();
        // 16 is the length of "not a WAVE image" from the previous slot. This only holds because
        // slots run in declaration order and stopping leaves the buffer alone.
        QCOMPARE(SoundBytes.size(), std::size_t(16)); // the buffer stays with the module
    }

    void sndPlaySound_refusesWhatItCannotPlay_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<unsigned>("flags");
        QTest::addColumn<bool>("handedOver");
        using namespace system_sound;
        // Each refusal row changes one thing from a call that would otherwise be well-formed.
        const unsigned play = SND_ASYNC | SND_NODEFAULT | SND_MEMORY;
        // A bare 12-byte RIFF/WAVE header, refused only because SND_MEMORY is missing from its
        // flags.
        const QByteArray wave("RIFF\x04\0\0\0WAVE", 12);
        QTest::newRow("too short for a header") << QByteArray("RIFF", 4) << play << false;
        QTest::newRow("RIFF but not WAVE") << QByteArray("RIFF\x04\0\0\0AVI ", 12) << play << false;
        QTest::newRow("text") << QByteArray("hello, world") << play << false;
        QTest::newRow("WAVE, but not from memory") << wave << unsigned(SND_ASYNC | SND_NODEFAULT)
                                                 << false;
        QTest::newRow("not WAVE, without SND_NODEFAULT") << QByteArray("text, no WAVE")
                                                    << unsigned(SND_ASYNC | SND_MEMORY) << false;
    }
    void sndPlaySound_refusesWhatItCannotPlay()
    {
        QFETCH(QByteArray, image);
        QFETCH(unsigned, flags);
        QFETCH(bool, handedOver);
        // The return value says whether the sound was handed over; every row expects false.
        QCOMPARE(system_sound::sndPlaySound(image.constData(), std::size_t(image.size()), flags),
                 handedOver);
    }

    void sndPlaySound_nullSound_stopsAndSucceeds()
    {
        // A null sound of size 0 succeeds with or without SND_ASYNC.
        QVERIFY(system_sound::sndPlaySound(nullptr, 0, system_sound::SND_ASYNC));
        QVERIFY(system_sound::sndPlaySound(nullptr, 0, 0));
    }
};

QTEST_GUILESS_MAIN(TestSoundModule)
#include "tst_sound_module.moc"
