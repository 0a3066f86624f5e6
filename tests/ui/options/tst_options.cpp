// The options model on its own: what load() reads and signals, and when setters signal.
#include "testsupport.h"

#include "core/systemserver.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

namespace {
// Every change signal of the options, recorded in order as "name=value". The log must
// outlive the options.
void record(Options& options, QStringList* log) {
    // Takes the name and returns the slot that logs under it. The name is kept as a bare pointer,
    // which suits the string literals passed below. Lines appear in the order the signals are
    // emitted, not the order of the connections.
    auto text = [log](const char* name) {
        return [log, name](auto value) {
            QString shown;
            // The slot is instantiated once for bool and once for text. The compile-time test
            // drops the branch that does not fit, so a bool is never assigned to a QString.
            if constexpr (std::is_same_v<decltype(value), bool>)
                shown = value ? QStringLiteral("1") : QStringLiteral("0");
            else
                shown = value;
            log->append(QLatin1String(name) + QLatin1Char('=') + shown);
        };
    };
    QObject::connect(&options, &Options::skinChanged, &options, text("skin"));
    QObject::connect(&options, &Options::alwaysOnTopChanged, &options, text("onTop"));
    QObject::connect(&options, &Options::autoConnectChanged, &options, text("autoConnect"));
    QObject::connect(&options, &Options::smilesChanged, &options, text("smiles"));
    QObject::connect(&options, &Options::skinNameChanged, &options, text("skinName"));
    QObject::connect(&options, &Options::fontChanged, &options, text("font"));
    QObject::connect(&options, &Options::privateChatChanged, &options, text("privateChat"));
}
} // namespace

class tst_Options : public QObject {
    Q_OBJECT
private slots:
    // Each reacting option signals once, in the fixed order, whether or not the stored
    // value differs from the one before.
    void loadSignalsEveryReactingOptionInOrder() {
        // The fixture comes before the options so that load() reads the preset values.
        ProgramFixture fixture;
        fixture.presetSetting(QStringLiteral("Skin"), QStringLiteral("0"));
        fixture.presetSetting(QStringLiteral("SkinName"), QStringLiteral("Pulsar"));
        fixture.presetSetting(QStringLiteral("Font"), QStringLiteral("Serif"));
        // Above the upper limit on purpose: load() must bring 9000 down to 5000, just as the
        // setter does.
        fixture.presetSetting(QStringLiteral("CountMessages"), QStringLiteral("9000"));
        fixture.presetSetting(QStringLiteral("Record"), QStringLiteral("17"));
        fixture.presetSetting(QStringLiteral("Ban"), QStringLiteral("1"));
        QStringList log;
        Options options;
        // Connected before load(), so the log holds what loading emits.
        record(options, &log);
        QSignalSpy loaded(&options, &Options::loaded);
        options.load();
        QCOMPARE(loaded.count(), 1);
        // Only Skin, SkinName and Font of these seven were preset. The rest show the values used
        // when a key is absent: on top 1, automatic connection 0, the "Современные" smiles and
        // private chat 0.
        QCOMPARE(log,
                 (QStringList{QStringLiteral("skin=0"), QStringLiteral("onTop=1"),
                              QStringLiteral("autoConnect=0"), QStringLiteral("smiles=Современные"),
                              QStringLiteral("skinName=Pulsar"), QStringLiteral("font=Serif"),
                              QStringLiteral("privateChat=0")}));
        QCOMPARE(options.countMessages(), 5000);
        QCOMPARE(options.userRecord(), 17);
        QVERIFY(options.banned());

        log.clear();
        options.load();
        // Nothing in the store has changed, yet all seven signals come again. This is where load()
        // differs from the setters, which stay silent on an equal value.
        QCOMPARE(log.size(), 7);
    }

    // A setter signals a real change only; the count stays within its range.
    // An empty store gives every option its default, and saving writes it as text.
    void emptyStoreGivesTheDefaults_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        const QList<QPair<const char*, QString>> rows = {
            {"Sounds", "1"},
            {"Skin", "1"},
            {"NewUser", "1"},
            {"Files", "0"},
            {"AlwaysOnTop", "1"},
            {"TimeOnChat", "1"},
            {"AutoConnect", "0"},
            {"History", "1"},
            {"PrivateChat", "0"},
            {"SendYouWrite", "1"},
            {"SendWeWrite", "1"},
            {"Smiles", Options::modernSetCaption()},
            {"SkinName", "Blue Skin"},
            {"SystemServer", systemserver::baseAddresses().first()},
            {"CountMessages", "30"},
            {"Font", "Tahoma"},
            {"SystemNotifications", "1"},
            {"Zoom", "100"},
            {"Record", "4"},
            {"Ban", "0"}};
        for (const auto& [key, stored] : rows)
            QTest::newRow(key) << QString::fromLatin1(key) << stored;
    }
    void emptyStoreGivesTheDefaults() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        ProgramFixture fixture;
        Options options;
        options.load();
        options.save();
        QCOMPARE(fixture.storedSetting(key), stored);
    }

    // A setter signals a real change only; the count stays within its range.
    void settersSignalChangesOnly() {
        QStringList log;
        Options options;
        record(options, &log);
        // The first call is logged and the second is not, so a new Options object begins with the
        // skin off. In the same way setPrivateChat(false) below leaves no entry, because false is
        // the initial value.
        options.setSkin(true);
        options.setSkin(true);
        options.setSmiles(Options::classicSetCaption());
        options.setSmiles(Options::classicSetCaption());
        options.setPrivateChat(false);
        QCOMPARE(log,
                 (QStringList{QStringLiteral("skin=1"), QStringLiteral("smiles=Классические")}));
        // Values outside 1 to 5000 are moved to the nearer limit instead of being refused: 0
        // becomes 1 and 6000 becomes 5000.
        options.setCountMessages(0);
        QCOMPARE(options.countMessages(), 1);
        options.setCountMessages(6000);
        QCOMPARE(options.countMessages(), 5000);
    }

    // What save() writes is what load() reads back, key for key.
    void saveAndLoadRoundTrip() {
        ProgramFixture fixture;
        {
            // The inner scope destroys this object before the second one loads, so the values can
            // reach it only through the store.
            Options options;
            options.setSounds(false);
            options.setFont(QStringLiteral("Mono"));
            options.setSystemServer(QStringLiteral("http://other.example"));
            options.setUserRecord(23);
            options.setBanned(true);
            options.save();
        }
        // The raw stored text is checked as well, because a key misspelt alike in save() and
        // load() would still survive the round trip.
        QCOMPARE(fixture.storedSetting(QStringLiteral("Sounds")), QStringLiteral("0"));
        QCOMPARE(fixture.storedSetting(QStringLiteral("Record")), QStringLiteral("23"));
        Options again;
        again.load();
        QVERIFY(!again.sounds());
        QCOMPARE(again.font(), QStringLiteral("Mono"));
        QCOMPARE(again.systemServer(), QStringLiteral("http://other.example"));
        QCOMPARE(again.userRecord(), 23);
        QVERIFY(again.banned());
    }

    // The system-server list offers exactly the configured bases, in their order, takes
    // typed text, and an empty store chooses the first.
    void systemServerList() {
        ProgramFixture program;
        program.start(false);
        auto* list = control<QComboBox>(optionsDialog(), "ComboBoxServer");
        QVERIFY(list);
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        QCOMPARE(items, systemserver::baseAddresses());
        QCOMPARE(items.size(), 3);
        QVERIFY(list->isEditable());
        QCOMPARE(list->currentText(), systemserver::baseAddresses().first());
        // No server was preset, so the first entry is both shown in the list and held by the
        // model.
        QCOMPARE(options().systemServer(), QStringLiteral("http://127.0.0.1:2010"));
        // Stands in for typing. The model takes the text at once, without a save, and the list
        // gains no entry from it.
        list->setEditText(QStringLiteral("http://127.0.0.1:2010/x"));
        QCOMPARE(options().systemServer(), QStringLiteral("http://127.0.0.1:2010/x"));
        QCOMPARE(list->count(), 3);
    }

    void tabBarPaddedOnlyUnderASkin_data() {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QString>("skinName");
        QTest::addColumn<bool>("padded");
        // The three rows cover skinning on with a known name, skinning off, and skinning on with a
        // name that matches no skin. The last must look like the second, although its setting says
        // on.
        QTest::newRow("built-in skin") << "1"
                                       << "Pulsar" << true;
        QTest::newRow("skinning off") << "0"
                                      << "Pulsar" << false;
        QTest::newRow("name of no skin") << "1"
                                         << "Pulsar Deluxe" << false;
    }

    // A program under test downloads nothing from this machine's own system server, where
    // the user's server may be running (scripts/run.sh starts one on 127.0.0.1:2010): its
    // default setting names a local port where nothing listens, for the news and the list.
    void programUnderTestLeavesTheLocalSystemServerAlone() {
        ProgramFixture fixture;
        fixture.start(false);
        const QString setting = options().systemServer();
        for (const QString& address :
             {systemserver::newsAddress(setting), systemserver::serverListAddress(setting)}) {
            const QUrl url(address);
            QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
            QCOMPARE(url.port(), 1);
        }
    }

    // The tab bar looks as it does unskinned whenever no skin sheet is in force.
    void tabBarPaddedOnlyUnderASkin() {
        QFETCH(QString, skin);
        QFETCH(QString, skinName);
        QFETCH(bool, padded);
        ProgramFixture fixture;
        fixture.presetSetting(QStringLiteral("Skin"), skin);
        fixture.presetSetting(QStringLiteral("SkinName"), skinName);
        fixture.start();
        // The application sheet and the tab bar's own sheet are checked apart, since the padding
        // is set on the bar itself and has to be kept in step with the other.
        QCOMPARE(qApp->styleSheet().isEmpty(), !padded);
        QTabBar* tabs = control<QTabWidget>(optionsDialog(), "PageControl1")->tabBar();
        QCOMPARE(!tabs->styleSheet().isEmpty(), padded);

        // Switched while running, the padding follows the sheet.
        if (!padded)
            control<QComboBox>(optionsDialog(), "ComboBoxSkin")
                ->setCurrentText(QStringLiteral("Dark Glass"));
        // Turns each row into its opposite. The unpadded rows first choose a real skin, because
        // "Pulsar Deluxe" would give no sheet even when switched on. In that row the box is
        // already checked and this call changes nothing, so the new name alone must bring the
        // sheet; in the "skinning off" row the box does it.
        control<QCheckBox>(optionsDialog(), "CheckBoxSkin")->setChecked(!padded);
        QCOMPARE(qApp->styleSheet().isEmpty(), padded);
        QCOMPARE(tabs->styleSheet().isEmpty(), padded);
    }
};

QTEST_MAIN(tst_Options)
#include "tst_options.moc"
