// The sound player with the real audio module: the audio stack is mapped only from the
// first cue on, a newer cue cuts off the one playing, and a file that cannot be played (or
// an audio module that is missing) gives the default sound.
#include "platform/waveplayer.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(library);
}

// A tenth of a second of silence: 8 kHz, mono, 16 bits.
void writeWav(const QString& path) {
    const quint32 samples = 800;
    QByteArray wav;
    auto u32 = [&](quint32 v) {
        wav.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 4);
    };
    auto u16 = [&](quint16 v) {
        wav.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 2);
    };
    wav.append("RIFF");
    u32(36 + samples * 2);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    wav.append("data");
    u32(samples * 2);
    wav.append(QByteArray(samples * 2, '\0'));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(wav);
}

QList<QObject*> soundEffects(WavePlayer& player) {
    QList<QObject*> effects;
    for (QObject* object : player.findChildren<QObject*>())
        if (qstrcmp(object->metaObject()->className(), "QSoundEffect") == 0)
            effects << object;
    return effects;
}

QObject* effectFor(WavePlayer& player, const QString& path) {
    for (QObject* effect : soundEffects(player))
        if (effect->property("source").toUrl().toLocalFile() == path)
            return effect;
    return nullptr;
}

} // namespace

class tst_WavePlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void missingModuleGivesDefaultSound();
    void audioStackMappedOnFirstCue();
    void newerCueCutsOffOlder();
    void unplayableFileGivesDefaultSound_data();
    void unplayableFileGivesDefaultSound();

private:
    QTemporaryDir dir_;
    QString first_;
    QString second_;
};

void tst_WavePlayer::initTestCase() {
    QVERIFY(dir_.isValid());
    first_ = dir_.filePath(QStringLiteral("Complete.wav"));
    second_ = dir_.filePath(QStringLiteral("Message.wav"));
    writeWav(first_);
    writeWav(second_);
}

void tst_WavePlayer::missingModuleGivesDefaultSound() {
    // No module in this folder: the cue cannot play, the user still hears something.
    WavePlayer::setAudioModuleFolder(dir_.path());
    WavePlayer player;
    QSignalSpy fallback(&player, &WavePlayer::defaultSoundPlayed);
    player.setFileName(first_);
    player.play();
    QCOMPARE(fallback.size(), 1);
    QVERIFY(!WavePlayer::audioModuleLoaded());
    WavePlayer::setAudioModuleFolder(QString());
}

void tst_WavePlayer::audioStackMappedOnFirstCue() {
    // Starting needs no audio: neither QtMultimedia nor the sound server's library is there
    // until a cue plays.
    QVERIFY(!mapped("libQt6Multimedia"));
    QVERIFY(!mapped("libpulse"));
    WavePlayer player;
    // A missing file needs no audio either.
    QSignalSpy fallback(&player, &WavePlayer::defaultSoundPlayed);
    player.setFileName(dir_.filePath(QStringLiteral("absent.wav")));
    player.play();
    QCOMPARE(fallback.size(), 1);
    QVERIFY(!mapped("libQt6Multimedia"));

    player.setFileName(first_);
    player.play();
    QVERIFY(WavePlayer::audioModuleLoaded());
    QVERIFY(mapped("libQt6Multimedia"));
    QVERIFY(mapped("tolvane-audio.so"));
    QTest::qWait(300);
    QCOMPARE(fallback.size(), 1);
}

void tst_WavePlayer::newerCueCutsOffOlder() {
    WavePlayer player;
    QSignalSpy fallback(&player, &WavePlayer::defaultSoundPlayed);
    player.setFileName(first_);
    player.play();
    QObject* first = effectFor(player, first_);
    QVERIFY(first);
    QVERIFY(first->property("playing").toBool());

    player.setFileName(second_);
    player.play();
    QObject* second = effectFor(player, second_);
    QVERIFY(second);
    QVERIFY(!first->property("playing").toBool());
    QVERIFY(second->property("playing").toBool());

    // The same cue again starts over rather than being skipped for seeming to play.
    player.play();
    QVERIFY(second->property("playing").toBool());
    QCOMPARE(soundEffects(player).size(), 2);

    // A missing file cuts off the cue too, and gives the default sound.
    player.setFileName(dir_.filePath(QStringLiteral("absent.wav")));
    player.play();
    QVERIFY(!second->property("playing").toBool());
    QCOMPARE(fallback.size(), 1);
}

void tst_WavePlayer::unplayableFileGivesDefaultSound_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("asFolder");
    QTest::newRow("noise") << QByteArray(4000, '\x5a') << false;
    // Looks like a WAV at first sight; the audio stack finds out.
    QTest::newRow("noise after a header")
        << QByteArray("RIFF\xa0\x0f\0\0WAVE", 12).append(QByteArray(4000, '\x5a')) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("header only") << QByteArray("RIFF") << false;
    QTest::newRow("not a WAV") << QByteArray("ID3\x03").append(QByteArray(400, '\x01')) << false;
    QTest::newRow("folder") << QByteArray() << true;
}

void tst_WavePlayer::unplayableFileGivesDefaultSound() {
    QFETCH(QByteArray, content);
    QFETCH(bool, asFolder);
    const QString path = dir_.filePath(QStringLiteral("Broken%1.wav").arg(QTest::currentDataTag()));
    if (asFolder) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    WavePlayer player;
    QSignalSpy fallback(&player, &WavePlayer::defaultSoundPlayed);
    player.setFileName(path);
    player.play();
    QTRY_COMPARE(fallback.size(), 1);
    // Played again, it gives the default sound again.
    player.play();
    QTRY_COMPARE(fallback.size(), 2);
}

QTEST_MAIN(tst_WavePlayer)
#include "tst_waveplayer.moc"
