// The settings store on a real file in a temporary folder: how values are written and
// read back, the case rule for names, and a store that cannot be written.
#include "core/errors.h"
#include "platform/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What another program (or a user with an editor) left in the store.
void presetRaw(const QString& name, const QString& value) {
    // Only the organisation and application names are given, no path, so the three raw helpers
    // meet the store's file only while setLocationForTests() steers QSettings itself to the
    // temporary folder.
    QSettings settings(QStringLiteral("Tolvane"), QStringLiteral("Options"));
    settings.setValue(QStringLiteral("Program/") + name, value);
    // Puts the value in the file at once, before a test opens its store on it.
    settings.sync();
}

QStringList rawKeys() {
    QSettings settings(QStringLiteral("Tolvane"), QStringLiteral("Options"));
    // Inside the group the keys come back without the "Program/" prefix and in the spelling they
    // were stored with, which the case tests rely on.
    settings.beginGroup(QStringLiteral("Program"));
    return settings.childKeys();
}

// An absent name gives an invalid QVariant. Its toString() is empty too, so a caller that must
// tell absent from empty has to look at the type.
QVariant rawValue(const QString& name) {
    QSettings settings(QStringLiteral("Tolvane"), QStringLiteral("Options"));
    return settings.value(QStringLiteral("Program/") + name);
}

} // namespace

// Qt Test runs the private slots as tests, except init() and the _data slots, which feed rows to
// the test of the same name.
class tst_SettingsStore : public QObject {
    Q_OBJECT
private slots:
    void init();

    void writtenAsText();
    void readNumber_data();
    void readNumber();
    void readFlag_data();
    void readFlag();
    void readText();
    void textRoundTrip_data();
    void textRoundTrip();
    void namesMatchWhateverTheirCase();
    void storeThatCannotBeWritten();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs before each test and again before each data row, so a row marked absent really starts with
// an empty store. Replacing dir_ also deletes the folder of the previous run.
void tst_SettingsStore::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    SettingsStore::setLocationForTests(dir_->path());
}

// Checks one set of writes by two routes: through plain QSettings for the stored form, then
// through a second store for the values.
void tst_SettingsStore::writtenAsText() {
    SettingsStore store;
    store.open();
    store.writeBool(QStringLiteral("Sounds"), true);
    store.writeBool(QStringLiteral("Files"), false);
    store.writeInt(QStringLiteral("Height"), 465);
    store.writeInt(QStringLiteral("Left"), -20);
    store.writeString(QStringLiteral("SkinName"), QStringLiteral("Green Skin"));
    // A null string has to end up as an empty text under its name, not as a missing entry.
    store.writeString(QStringLiteral("Nick"), QString());
    store.close();

    // Every value is a text value: flags as "1"/"0", numbers in decimal.
    const QFile file(dir_->path() + QStringLiteral("/Tolvane/Options.conf"));
    QVERIFY2(file.exists(), qPrintable(file.fileName()));
    const struct {
        const char* name;
        const char* text;
    } expected[] = {{"Sounds", "1"},
                    {"Files", "0"},
                    {"Height", "465"},
                    {"Left", "-20"},
                    {"SkinName", "Green Skin"},
                    {"Nick", ""}};
    for (const auto& e : expected) {
        const QVariant value = rawValue(QLatin1String(e.name));
        // The type check carries weight for "Nick": a missing entry would also compare equal to ""
        // as a string, but its type would not be QString.
        QCOMPARE(value.typeId(), QMetaType::QString);
        QCOMPARE(value.toString(), QString::fromUtf8(e.text));
    }

    // A later opening reads them back.
    SettingsStore again;
    again.open();
    // The defaults here differ from what was written, so a read that fell back to its default
    // would fail.
    QCOMPARE(again.readBool(QStringLiteral("Sounds"), false), true);
    QCOMPARE(again.readBool(QStringLiteral("Files"), true), false);
    QCOMPARE(again.readInt(QStringLiteral("Height"), 450), 465);
    QCOMPARE(again.readInt(QStringLiteral("Left"), 450), -20);
    QCOMPARE(again.readString(QStringLiteral("SkinName"), QStringLiteral("Blue Skin")),
             QStringLiteral("Green Skin"));
    again.close();
}

void tst_SettingsStore::readNumber_data() {
    QTest::addColumn<QString>("stored"); // null: absent
    QTest::addColumn<int>("value");

    QTest::newRow("absent") << QString() << 450;
    QTest::newRow("decimal") << QStringLiteral("600") << 600;
    QTest::newRow("negative") << QStringLiteral("-35") << -35;
    QTest::newRow("not a number") << QStringLiteral("abc") << 450;
    // QStringLiteral("") is empty but not null, so readNumber() does store it, unlike the
    // QString() of the absent row.
    QTest::newRow("empty") << QStringLiteral("") << 450;
    // The whole text must be a number; the leading 600 is not salvaged.
    QTest::newRow("trailing garbage") << QStringLiteral("600px") << 450;
    // 99999999999 is above 2147483647, the largest 32-bit int. The default is expected, not a
    // clamped or wrapped number.
    QTest::newRow("too large") << QStringLiteral("99999999999") << 450;
}

void tst_SettingsStore::readNumber() {
    QFETCH(QString, stored);
    QFETCH(int, value);
    if (!stored.isNull())
        presetRaw(QStringLiteral("Height"), stored);
    SettingsStore store;
    store.open();
    QCOMPARE(store.readInt(QStringLiteral("Height"), 450), value);
    store.close();
}

void tst_SettingsStore::readFlag_data() {
    QTest::addColumn<QString>("stored"); // null: absent
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("value");

    QTest::newRow("absent, default on") << QString() << true << true;
    QTest::newRow("absent, default off") << QString() << false << false;
    QTest::newRow("1") << QStringLiteral("1") << false << true;
    QTest::newRow("0") << QStringLiteral("0") << true << false;
    // Flags are read as numbers, with nonzero meaning true, so 2 and -1 both count as on.
    QTest::newRow("any other number is true") << QStringLiteral("2") << false << true;
    QTest::newRow("negative is true") << QStringLiteral("-1") << false << true;
    // The word "true" is not a number, so the default false comes back. With the next row, where
    // "abc" gives true, this shows that unreadable text follows the default in both directions.
    QTest::newRow("word is the default") << QStringLiteral("true") << false << false;
    QTest::newRow("garbage keeps default on") << QStringLiteral("abc") << true << true;
}

void tst_SettingsStore::readFlag() {
    QFETCH(QString, stored);
    QFETCH(bool, defaultValue);
    QFETCH(bool, value);
    if (!stored.isNull())
        presetRaw(QStringLiteral("Sounds"), stored);
    SettingsStore store;
    store.open();
    QCOMPARE(store.readBool(QStringLiteral("Sounds"), defaultValue), value);
    store.close();
}

void tst_SettingsStore::readText() {
    presetRaw(QStringLiteral("Nick"), QString(""));
    presetRaw(QStringLiteral("IP"), QStringLiteral("chat.example.org"));
    SettingsStore store;
    store.open();
    // An empty text is a value, not an absence.
    QCOMPARE(store.readString(QStringLiteral("Nick"), QStringLiteral("x")), QString(""));
    QCOMPARE(store.readString(QStringLiteral("IP"), QStringLiteral("localhost")),
             QStringLiteral("chat.example.org"));
    // "Port" was not preset, so this is the absent case beside the empty one.
    QCOMPARE(store.readString(QStringLiteral("Port"), QStringLiteral("2009")),
             QStringLiteral("2009"));
    store.close();
}

void tst_SettingsStore::textRoundTrip_data() {
    QTest::addColumn<QString>("text");
    // Texts that the file format would otherwise take for lists, escapes or comments.
    QTest::newRow("comma") << QStringLiteral("a, b");
    QTest::newRow("semicolon") << QStringLiteral("nick;x");
    // QSettings uses a leading @ for its own encoded values, and this very text stands for an
    // invalid QVariant.
    QTest::newRow("at sign") << QStringLiteral("@Invalid()");
    QTest::newRow("quotes") << QStringLiteral("\"quoted\"");
    // Blanks at the ends of an unquoted value are dropped when an ini file is read.
    QTest::newRow("blanks around") << QStringLiteral("  spaced  ");
    QTest::newRow("backslash") << QStringLiteral("C:\\chat\\");
    QTest::newRow("cyrillic") << QStringLiteral("Не использовать");
    QTest::newRow("equals and hash") << QStringLiteral("a=b #c");
    // An entry takes one line in the file, so the break has to be stored escaped.
    QTest::newRow("line break") << QStringLiteral("one\ntwo");
}

void tst_SettingsStore::textRoundTrip() {
    QFETCH(QString, text);
    {
        // The writing store is closed and destroyed before a second one reads, so the text cannot
        // come from the first object's memory.
        SettingsStore store;
        store.open();
        store.writeString(QStringLiteral("Nick"), text);
        store.close();
    }
    SettingsStore store;
    store.open();
    QCOMPARE(store.readString(QStringLiteral("Nick"), QStringLiteral("default")), text);
    store.close();
}

// The blocks share one folder and build on each other: "page" from the first is still there when
// the second writes "Page".
void tst_SettingsStore::namesMatchWhateverTheirCase() {
    {
        SettingsStore store;
        store.open();
        store.writeInt(QStringLiteral("page"), 1);
        store.close();
    }
    {
        SettingsStore store;
        store.open();
        QCOMPARE(store.readInt(QStringLiteral("Page"), 0), 1);
        QCOMPARE(store.readInt(QStringLiteral("PAGE"), 0), 1);
        store.close();
    }

    // An existing value under another case is written over, never doubled.
    presetRaw(QStringLiteral("HEIGHT"), QStringLiteral("700"));
    {
        SettingsStore store;
        store.open();
        // The spelling already stored wins: writing "Height" changes HEIGHT from 700 to 480, and
        // "Page" sets page to 0, with no new keys.
        store.writeInt(QStringLiteral("Height"), 480);
        store.writeInt(QStringLiteral("Page"), 0);
        store.close();
    }
    QStringList keys = rawKeys();
    // Sorting makes the comparison independent of key order; capitals sort before small letters,
    // so HEIGHT precedes page.
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("HEIGHT"), QStringLiteral("page")}));
    QCOMPARE(rawValue(QStringLiteral("HEIGHT")).toString(), QStringLiteral("480"));
    QCOMPARE(rawValue(QStringLiteral("page")).toString(), QStringLiteral("0"));

    // A name written twice in one opening under two cases is still one value.
    {
        SettingsStore store;
        store.open();
        store.writeString(QStringLiteral("Nick"), QStringLiteral("a"));
        // The second write must match a name written moments earlier in the same opening, not just
        // names that were there before it.
        store.writeString(QStringLiteral("NICK"), QStringLiteral("b"));
        store.close();
    }
    // Filtering without regard to case would show a second spelling as an extra element, while
    // HEIGHT and page are left out.
    QCOMPARE(rawKeys().filter(QStringLiteral("nick"), Qt::CaseInsensitive),
             QStringList{QStringLiteral("Nick")});
    QCOMPARE(rawValue(QStringLiteral("Nick")).toString(), QStringLiteral("b"));
}

void tst_SettingsStore::storeThatCannotBeWritten() {
    // The store's folder cannot be created because a regular file sits where it should
    // go. Unlike permissions, this also holds for a test run as root.
    const QString blocked = dir_->path() + QStringLiteral("/blocked");
    {
        // Opening for writing creates the empty file, and the end of the block closes it.
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SettingsStore::setLocationForTests(blocked);

    SettingsStore store;
    store.open();
    // Reading finds nothing and gives the defaults; it is no error.
    QCOMPARE(store.readInt(QStringLiteral("Height"), 450), 450);
    // The write itself must not throw; the failure is expected from close().
    store.writeInt(QStringLiteral("Height"), 500);
    QString text;
    try {
        store.close();
    } catch (const Failure& failure) {
        text = failure.text();
    }
    // If close() did not throw, text is still empty and this fails as well, so one check covers
    // both the error and its naming the path.
    QVERIFY2(text.contains(blocked), qPrintable(text));

    // Closing a store that only read is no error.
    SettingsStore reader;
    // The location is still the blocked one, so what differs from the failing store is that
    // nothing was written. An exception from close() would fail the test.
    reader.open();
    QCOMPARE(reader.readString(QStringLiteral("Nick"), QString()), QString());
    reader.close();
}

// The guiless main sets up a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
