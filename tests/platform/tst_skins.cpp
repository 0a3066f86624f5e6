// The skins: every palette fills the one template; every kind of control the program uses is
// readable in each skin and unskinned; a skin name that names no skin looks exactly like
// skinning off; and the application's sheet is only set when it changes.
#include "platform/settingsstore.h"
#include "platform/skinmanager.h"
#include "support/contrast.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <memory>

namespace {

// A fresh QPixmap holds undefined pixels, so the transparent fill has to come before the disc is
// painted. The disc leaves a margin of 4 pixels on each side (4 + 24 + 4 = 32), and 32 x 32 is
// also the icon size the big tool buttons ask for.
QIcon pictureIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setBrush(QColor(0x3d, 0x7c, 0xcc));
    painter.drawEllipse(4, 4, 24, 24);
    return QIcon(pixmap);
}

// One of every kind of control the windows use, named where the skins style a control by
// name, in the states the program shows them in.
std::unique_ptr<QWidget> makeGallery() {
    // The returned pointer owns the whole gallery: every control is made with a plain new and
    // handed to a layout, which gives it a parent inside this widget. A control left out of the
    // layouts would leak and would not be seen by any check. The caller has to show the widget.
    auto gallery = std::make_unique<QWidget>();
    QFont base(QStringLiteral("Tahoma"));
    base.setPixelSize(11);
    gallery->setFont(base);
    auto* columns = new QHBoxLayout(gallery.get());
    auto* left = new QVBoxLayout;
    auto* middle = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(middle);
    columns->addLayout(right);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("HeaderPanel"));
    // Asks Qt to paint this bare container's background from the style sheet; the labels on it are
    // judged against that background. The status panel below gets the same attribute.
    header->setAttribute(Qt::WA_StyledBackground);
    auto* headerRow = new QHBoxLayout(header);
    auto* title = new QLabel(QStringLiteral("Диалог чата"));
    title->setObjectName(QStringLiteral("TitleLabel"));
    headerRow->addWidget(title);
    headerRow->addWidget(new QLabel(QStringLiteral("Алиса")));
    left->addWidget(header);

    left->addWidget(new QLabel(QStringLiteral("Список пользователей")));
    auto* disabledLabel = new QLabel(QStringLiteral("Что:"));
    disabledLabel->setEnabled(false);
    left->addWidget(disabledLabel);

    auto* topButton = new QToolButton;
    topButton->setText(QStringLiteral("Подключиться"));
    topButton->setIcon(pictureIcon());
    topButton->setIconSize(QSize(32, 32));
    topButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // With the text under a 32 pixel icon, a height of 65 leaves 33 pixels for the caption and the
    // button's margins.
    topButton->setFixedSize(89, 65);
    left->addWidget(topButton);
    auto* offButton = new QToolButton;
    offButton->setText(QStringLiteral("Отключиться"));
    offButton->setIcon(pictureIcon());
    offButton->setIconSize(QSize(32, 32));
    offButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    offButton->setFixedSize(89, 65);
    offButton->setEnabled(false);
    left->addWidget(offButton);
    auto* toggle = new QToolButton;
    toggle->setText(QStringLiteral("RU"));
    toggle->setCheckable(true);
    toggle->setChecked(true);
    left->addWidget(toggle);

    auto* push = new QPushButton(QStringLiteral("Найти далее"));
    push->setDefault(true);
    left->addWidget(push);
    left->addWidget(new QPushButton(QStringLiteral("Отмена")));
    auto* disabledPush = new QPushButton(QStringLiteral("Выбрать"));
    disabledPush->setEnabled(false);
    left->addWidget(disabledPush);
    auto* send = new QPushButton(QStringLiteral("Отправить"));
    send->setObjectName(QStringLiteral("Button1"));
    send->setFixedSize(126, 49);
    left->addWidget(send);

    auto* status = new QWidget;
    status->setObjectName(QStringLiteral("Panel3"));
    status->setAttribute(Qt::WA_StyledBackground);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->addWidget(new QLabel(QStringLiteral("Статус:")));
    auto* statusText = new QLabel(QStringLiteral("Соединение выполнено"));
    QFont bold = statusText->font();
    bold.setBold(true);
    statusText->setFont(bold);
    statusRow->addWidget(statusText);
    left->addWidget(status);
    left->addStretch();

    auto* unchecked = new QCheckBox(QStringLiteral("Только слово целиком"));
    auto* checked = new QCheckBox(QStringLiteral("Личное сообщение"));
    checked->setChecked(true);
    // Disabled controls stand beside the enabled ones here, but contrast::check() passes over them
    // unless includeDisabled is set, so the readability tests judge only the enabled ones.
    auto* disabledBox = new QCheckBox(QStringLiteral("Использовать скин"));
    disabledBox->setEnabled(false);
    middle->addWidget(unchecked);
    middle->addWidget(checked);
    middle->addWidget(disabledBox);
    auto* direction = new QGroupBox(QStringLiteral("Направление"));
    auto* directionRow = new QHBoxLayout(direction);
    auto* up = new QRadioButton(QStringLiteral("Вверх"));
    auto* down = new QRadioButton(QStringLiteral("Вниз"));
    down->setChecked(true);
    directionRow->addWidget(up);
    directionRow->addWidget(down);
    middle->addWidget(direction);

    auto* line = new QLineEdit(QStringLiteral("127.0.0.1"));
    middle->addWidget(line);
    auto* input = new QPlainTextEdit(QStringLiteral("Привет всем"));
    input->setObjectName(QStringLiteral("Edit1"));
    input->setFixedHeight(40);
    middle->addWidget(input);
    auto* view = new QTextBrowser;
    view->setPlainText(QStringLiteral("Алиса (12:00:00): привет"));
    view->setFixedHeight(40);
    middle->addWidget(view);

    auto* skinList = new QComboBox;
    // An editable combo box shows its text in a line edit and a plain one draws it as a label. A
    // sheet can style one and miss the other, so both kinds are needed.
    skinList->setEditable(true);
    skinList->addItems({QStringLiteral("Blue Skin"), QStringLiteral("Pulsar")});
    middle->addWidget(skinList);
    auto* plainList = new QComboBox;
    plainList->addItems({QStringLiteral("Классические"), QStringLiteral("Не использовать")});
    middle->addWidget(plainList);
    auto* fonts = new QFontComboBox;
    middle->addWidget(fonts);
    auto* count = new QSpinBox;
    count->setRange(1, 5000);
    count->setValue(30);
    middle->addWidget(count);
    auto* progress = new QProgressBar;
    progress->setRange(0, 100);
    // A value of 45 in a range of 0 to 100 keeps both the filled and the empty part of the bar on
    // view.
    progress->setValue(45);
    progress->setTextVisible(false);
    middle->addWidget(progress);
    middle->addStretch();

    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("Общий чат"));
    tabs->addTab(new QWidget, QStringLiteral("Личный чат"));
    tabs->setFixedHeight(60);
    right->addWidget(tabs);
    auto* list = new QListWidget;
    list->addItems({QStringLiteral("Алиса"), QStringLiteral("Борис"), QStringLiteral("Вера")});
    // One selected row between two unselected ones puts both the normal and the selection colours
    // into the same picture.
    list->item(1)->setSelected(true);
    list->setFixedHeight(70);
    right->addWidget(list);
    auto* contacts = new QTreeWidget;
    contacts->setObjectName(QStringLiteral("ListView1"));
    contacts->setHeaderLabels({QStringLiteral("В сети (2)")});
    contacts->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("Алиса")}));
    contacts->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("Борис")}));
    contacts->topLevelItem(0)->setSelected(true);
    contacts->setFixedHeight(80);
    right->addWidget(contacts);
    auto* servers = new QTreeWidget;
    servers->setHeaderLabels(
        {QStringLiteral("Название"), QStringLiteral("Хост"), QStringLiteral("Порт")});
    servers->addTopLevelItem(new QTreeWidgetItem(
        QStringList{QStringLiteral("Local"), QStringLiteral("127.0.0.1"), QStringLiteral("2009")}));
    servers->setFixedHeight(80);
    right->addWidget(servers);
    right->addStretch();

    // The fixed size matters to the pixel comparison: two galleries built by this function can be
    // equal as images only if their sizes agree.
    gallery->resize(720, 480);
    return gallery;
}

// Skin name for a data row; empty for unskinned.
void useSkin(SkinManager& skins, const QString& name) {
    // An empty name becomes setSkin(false, ""), and any other name becomes setSkin(true, name).
    // The name is handed on as it is, so callers pass an engine name such as "Pulsar (internal)",
    // not a caption.
    skins.setSkin(!name.isEmpty(), name);
}

// QImage compares size and format as well as pixels. Converting every shot to RGB32, which has no
// alpha channel, leaves only the visible colours to decide whether two shots are equal.
QImage shot(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts how often a watched widget is restyled. Setting the application's sheet sends a
// StyleChange event to the widgets, so a count that stands still shows that no sheet was set in
// between.
class StyleChangeCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // False lets the event go on to the widget; true would swallow it, and the probe would no
        // longer take on the new style.
        return false;
    }
};

// Writes the two stored values that start-up reads: the switch as "0" or "1", and the skin by its
// caption. A stored "Pulsar" is expected to come back as "Pulsar (internal)", while a stored
// engine name counts as unknown.
void presetStore(const QString& skin, const QString& name) {
    QSettings settings(QStringLiteral("Tolvane"), QStringLiteral("Options"));
    settings.setValue(QStringLiteral("Program/Skin"), skin);
    settings.setValue(QStringLiteral("Program/SkinName"), name);
    // Writes the values out at once, so that the skin code called next finds them in the store.
    settings.sync();
}

} // namespace

// Qt Test runs initTestCase() once, then each test once per row of its _data function, with
// cleanup() after every run. The sheet belongs to the application and the options to the store, so
// both outlive a test's local objects and have to be reset between runs.
class tst_Skins : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void contrastRatio_data();
    void contrastRatio();
    void checkerFindsPoorContrast();

    void everyPaletteFillsTheTemplate_data();
    void everyPaletteFillsTheTemplate();
    void slotsFilledByName_data();
    void slotsFilledByName();
    void everyControlReadable_data();
    void everyControlReadable();
    void popupsReadable_data();
    void popupsReadable();

    void unknownStoredNameLooksUnskinned_data();
    void unknownStoredNameLooksUnskinned();
    void unknownNameAtRunTime();
    void unchangedSheetNotSetAgain();

private:
    // The directory is deleted along with this object. As a member it lasts through all the tests;
    // as a local in initTestCase() it would be gone before the first of them.
    QTemporaryDir store_;
};

void tst_Skins::initTestCase() {
    // When initTestCase() fails, Qt Test runs none of the tests, so nothing is written if the
    // temporary directory could not be made.
    QVERIFY(store_.isValid());
    // Has to come before the first presetStore() or cleanup(). Both open the options by
    // organisation and application name alone, and cleanup() empties them completely.
    SettingsStore::setLocationForTests(store_.path());
    // The substitutes are used where Tahoma is not installed, so that the gallery's font resolves
    // to a named family and not to whatever the system picks.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans Condensed"),
                                                          QStringLiteral("DejaVu Sans")});
}

void tst_Skins::cleanup() {
    // Without this the next row would start with the last skin still in force, and the unskinned
    // rows would not be unskinned.
    qApp->setStyleSheet(QString());
    QSettings(QStringLiteral("Tolvane"), QStringLiteral("Options")).clear();
}

void tst_Skins::contrastRatio_data() {
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("expected");
    // The expected values follow the usual formula (lighter + 0.05) / (darker + 0.05) on relative
    // luminance. White has luminance 1 and black 0, which gives 1.05 / 0.05 = 21, the largest
    // ratio there is; equal colours give 1, the smallest.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("same colour") << QColor(0x33, 0x66, 0x99) << QColor(0x33, 0x66, 0x99) << 1.0;
    // The grey that just misses 4.5:1 on white, and the one that just makes it.
    QTest::newRow("#777 on white") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
    // One step of grey moves the luminance from about 0.1845 to 0.1812, and so the ratio from 1.05
    // / 0.2345 = 4.48 to 1.05 / 0.2312 = 4.54.
    QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("order does not matter") << QColor(Qt::white) << QColor(0x77, 0x77, 0x77) << 4.48;
}

void tst_Skins::contrastRatio() {
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, expected);
    // The table is rounded to two decimals, which costs at most 0.005. A tolerance of 0.01 allows
    // for that and still tells 4.48 from 4.54.
    QVERIFY2(qAbs(contrast::ratio(a, b) - expected) < 0.01,
             qPrintable(QString::number(contrast::ratio(a, b))));
}

// Tests the checker itself on known good and bad colours. The readability tests below pass when it
// finds nothing, so a checker that overlooked everything would make them worthless.
void tst_Skins::checkerFindsPoorContrast() {
    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget { background: #202020; }"));
    auto* layout = new QVBoxLayout(&window);
    auto* faint = new QLabel(QStringLiteral("faint text"));
    faint->setObjectName(QStringLiteral("faint"));
    // #444444 on the window's #202020 has a ratio of about 1.7, which is why the test can ask for
    // less than 2. The #f0f0f0 label below reaches about 14 and must not be reported.
    faint->setStyleSheet(QStringLiteral("color: #444444;"));
    auto* clear = new QLabel(QStringLiteral("clear text"));
    clear->setStyleSheet(QStringLiteral("color: #f0f0f0;"));
    auto* hidden = new QCheckBox(QStringLiteral("box"));
    hidden->setObjectName(QStringLiteral("hiddenIndicator"));
    // The white text is easy to read, but the indicator's #262626 on #202020 has a ratio of only
    // about 1.08, and with no border nothing else outlines it. The one finding for this box must
    // therefore be its indicator.
    hidden->setStyleSheet(QStringLiteral("QCheckBox { color: #ffffff; } QCheckBox::indicator { "
                                         "background: #262626; border: none; }"));
    auto* disabled = new QLabel(QStringLiteral("disabled"));
    // At about 1.2 this text is fainter than the faint label. Being disabled is all that keeps it
    // out of the first check.
    disabled->setStyleSheet(QStringLiteral("color: #303030;"));
    disabled->setEnabled(false);
    // The casts give the braced list a single element type, without which the loop would not
    // compile. The label comes before the check box, and the findings are read by position in that
    // same order.
    for (QWidget* w : {static_cast<QWidget*>(faint), static_cast<QWidget*>(clear),
                       static_cast<QWidget*>(hidden), static_cast<QWidget*>(disabled)})
        layout->addWidget(w);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QList<contrast::Finding> poor = contrast::check(&window);
    QCOMPARE(poor.size(), 2);
    QVERIFY(poor.at(0).widget.contains(QLatin1String("faint")));
    QCOMPARE(poor.at(0).place, QStringLiteral("text"));
    QVERIFY(poor.at(0).ratio < 2);
    QVERIFY(poor.at(1).widget.contains(QLatin1String("hiddenIndicator")));
    QCOMPARE(poor.at(1).place, QStringLiteral("indicator"));

    // The same window with disabled controls included: the two findings from before and the
    // disabled label make three.
    contrast::Options withDisabled;
    withDisabled.includeDisabled = true;
    QCOMPARE(contrast::check(&window, withDisabled).size(), 3);
}

void tst_Skins::everyPaletteFillsTheTemplate_data() {
    QTest::addColumn<QString>("skin");
    for (const QString& name : SkinManager::internalSkinNames())
        QTest::newRow(qPrintable(name)) << name;
}

void tst_Skins::everyPaletteFillsTheTemplate() {
    QFETCH(QString, skin);
    const QString sheet = SkinManager::styleSheet(skin);
    QVERIFY(!sheet.isEmpty());
    // fillTemplate() leaves a slot it has no value for as it stands, so an "@" in the finished
    // sheet marks a colour this palette lacks. The failure message quotes the sheet from that
    // point, which names the slot.
    const qsizetype unfilled = sheet.indexOf(QLatin1Char('@'));
    QVERIFY2(unfilled < 0, qPrintable(sheet.mid(unfilled, 40)));

    // And the palette holds no slot the template does not use (a misspelt slot would
    // otherwise leave its colour unused without a word).
    QFile templateFile(QStringLiteral(":/resources/skins/template.qss"));
    QVERIFY(templateFile.open(QIODevice::ReadOnly));
    const QString templateText = QString::fromUtf8(templateFile.readAll());
    // The skin's position in internalSkinNames() picks its palette file from the list below, so
    // the two lists must keep the same order and length. A sixth skin added only to the manager
    // would index past the five names here.
    const int index = SkinManager::internalSkinNames().indexOf(skin);
    const QString file =
        QStringList{QStringLiteral("black"), QStringLiteral("blue"), QStringLiteral("darkglass"),
                    QStringLiteral("neutral"), QStringLiteral("pulsar")}
            .at(index);
    QFile paletteFile(QStringLiteral(":/resources/skins/%1.palette").arg(file));
    QVERIFY(paletteFile.open(QIODevice::ReadOnly));
    const QHash<QString, QString> palette =
        SkinManager::parsePalette(QString::fromUtf8(paletteFile.readAll()));
    // Guards the loop at the end: with an empty palette, as from a file that was not parsed, it
    // would have nothing to check and would pass.
    QVERIFY(palette.size() > 10);
    // Must follow the same naming rule as fillTemplate(). The match is greedy, so "@text-2" is
    // read as the one name "text-2", and the capture leaves out the "@" to match the palette's
    // keys.
    static const QRegularExpression slot(QStringLiteral("@([A-Za-z][A-Za-z0-9-]*)"));
    QSet<QString> used;
    for (auto it = slot.globalMatch(templateText); it.hasNext();)
        used.insert(it.next().captured(1));
    for (auto it = palette.cbegin(); it != palette.cend(); ++it)
        QVERIFY2(used.contains(it.key()), qPrintable(it.key()));
}

// A slot is "@" and a name (a letter, then letters, digits, "-"); anything else stays.
void tst_Skins::slotsFilledByName_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The dash and the digit belong to the name and the semicolon ends it, so "text-2" is looked
    // up as a whole.
    QTest::newRow("slot with dash and digit") << "color: @text-2;"
                                              << "color: #123;";
    QTest::newRow("slots side by side") << "@bg@text-2"
                                        << "red#123";
    // The name is read as far as it goes before it is looked up: "bgx" and "bg-" are not in the
    // palette, so both stay. Filling in the known "bg" at the start of each would give "redx
    // red-".
    QTest::newRow("longest name") << "@bgx @bg-"
                                  << "@bgx @bg-";
    QTest::newRow("unknown slot kept") << "a @nope b"
                                       << "a @nope b";
    // In "@@bg" the first "@" is followed by another "@" and not by a letter, so it stays, and the
    // second one starts the slot "bg": the result is "@red".
    QTest::newRow("no letter after @") << "@1 @- @@bg"
                                       << "@1 @- @red";
    // An "@" with nothing after it must be kept, without reading past the end of the text.
    QTest::newRow("@ at the end") << "x @"
                                  << "x @";
    QTest::newRow("slot at the end") << "x: @bg"
                                     << "x: red";
    QTest::newRow("no slot") << "QWidget {}"
                             << "QWidget {}";
}

void tst_Skins::slotsFilledByName() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QHash<QString, QString> palette{{QStringLiteral("bg"), QStringLiteral("red")},
                                          {QStringLiteral("text-2"), QStringLiteral("#123")}};
    QCOMPARE(SkinManager::fillTemplate(text, palette), expected);
}

void tst_Skins::everyControlReadable_data() {
    QTest::addColumn<QString>("skin");
    // The row's name is also the tag given to QEXPECT_FAIL, here and in popupsReadable(); renaming
    // it in one place only would turn the expected failure into a real one.
    QTest::newRow("unskinned") << QString();
    for (const QString& name : SkinManager::internalSkinNames())
        QTest::newRow(qPrintable(name)) << name;
}

void tst_Skins::everyControlReadable() {
    QFETCH(QString, skin);
    SkinManager skins;
    useSkin(skins, skin);
    const std::unique_ptr<QWidget> gallery = makeGallery();
    gallery->show();
    QVERIFY(QTest::qWaitForWindowExposed(gallery.get()));

    const QList<contrast::Finding> poor = contrast::check(gallery.get());
    // The expected failure covers only the next check and only this row. If the unskinned gallery
    // ever came out with no findings, Qt Test would report an unexpected pass, which counts as a
    // failure.
    if (skin.isEmpty())
        QEXPECT_FAIL("unskinned",
                     "Qt's own style draws faint indicator outlines and a light "
                     "selection; the unskinned look is left as Qt draws it",
                     Continue);
    QVERIFY2(poor.isEmpty(), qPrintable(contrast::describe(poor)));
}

void tst_Skins::popupsReadable_data() {
    everyControlReadable_data();
}

void tst_Skins::popupsReadable() {
    QFETCH(QString, skin);
    SkinManager skins;
    useSkin(skins, skin);
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));

    // A pop-up menu with a highlighted item and a disabled one, as the views' menus have.
    QMenu menu(&owner);
    QAction* copy = menu.addAction(QStringLiteral("Копировать"));
    menu.addAction(QStringLiteral("Найти"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Очистить"))->setEnabled(false);
    menu.popup(owner.mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    menu.setActiveAction(copy);
    // The findings of the menu, the list and the tool tip are gathered in one list and judged at
    // the end, so a single failure describes all three.
    QList<contrast::Finding> poor = contrast::check(&menu);
    menu.hide();

    // A combo box's drop-down list with its current row highlighted.
    QComboBox combo(&owner);
    combo.addItems(
        {QStringLiteral("Black Skin"), QStringLiteral("Blue Skin"), QStringLiteral("Dark Glass")});
    combo.show();
    combo.showPopup();
    QAbstractItemView* list = combo.view();
    // The list of a combo box sits in a pop-up window of its own, apart from the owner, so it is
    // that window that is waited for and checked.
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    poor += contrast::check(list->window());
    combo.hidePopup();

    // A tool tip, as the buttons' hints show it.
    QToolTip::showText(owner.mapToGlobal(QPoint(20, 20)), QStringLiteral("Поиск в тексте"), &owner);
    QWidget* tip = nullptr;
    // Qt keeps the tool tip's class private, so the tip is found by its class name among the
    // top-level windows. The search is repeated until the tip is visible or the time runs out. The
    // cast on the last return gives the lambda one return type.
    QTRY_VERIFY((tip = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible())
                return w;
        }
        return static_cast<QWidget*>(nullptr);
    }()));
    poor += contrast::check(tip);
    QToolTip::hideText();

    if (skin.isEmpty())
        QEXPECT_FAIL("unskinned", "Qt's own style highlights with a light selection colour",
                     Continue);
    QVERIFY2(poor.isEmpty(), qPrintable(contrast::describe(poor)));
}

void tst_Skins::unknownStoredNameLooksUnskinned_data() {
    QTest::addColumn<QString>("storedName");
    QTest::newRow("free text") << QStringLiteral("Green Skin");
    QTest::newRow("empty") << QString();
    QTest::newRow("a caption in other case") << QStringLiteral("blue skin");
    QTest::newRow("an engine name, not a caption") << QStringLiteral("Office2007 Blue (internal)");
}

void tst_Skins::unknownStoredNameLooksUnskinned() {
    QFETCH(QString, storedName);
    // Start-up puts the stored skin in force before the windows are built.
    auto startWith = [](const QString& skin, const QString& name) {
        presetStore(skin, name);
        SkinManager::applyStoredSkin();
        std::unique_ptr<QWidget> gallery = makeGallery();
        gallery->show();
        return gallery;
    };
    // The reference look. A valid caption is stored but the switch is "0", so the switch must win
    // over the name.
    std::unique_ptr<QWidget> gallery = startWith(QStringLiteral("0"), QStringLiteral("Blue Skin"));
    QVERIFY(QTest::qWaitForWindowExposed(gallery.get()));
    QVERIFY(qApp->styleSheet().isEmpty());
    const QImage off = shot(gallery.get());
    // Each gallery is built in the same order, so findChildren() lists its widgets in the same
    // order too, and fonts can be compared position by position across two galleries.
    QList<QFont> offFonts;
    for (QWidget* w : gallery->findChildren<QWidget*>())
        offFonts << w->font();

    // Skinning on with a name that is no skin: the sheet and every pixel are those of
    // skinning off.
    gallery = startWith(QStringLiteral("1"), storedName);
    QVERIFY(QTest::qWaitForWindowExposed(gallery.get()));
    QVERIFY(qApp->styleSheet().isEmpty());
    QCOMPARE(shot(gallery.get()), off);

    // A manager made after start-up goes on from there: skinning on, and no skin until a
    // name of the list is chosen; what start-up does next with the stored values (switch
    // skinning on, choose the name only if it is one of the list) changes nothing.
    SkinManager skins;
    // isActive() tells whether skinning is switched on, isSkinned() whether a skin is in effect.
    // An unknown stored name leaves the first true and the second false.
    QVERIFY(skins.isActive());
    QVERIFY(!skins.isSkinned());
    skins.setActive(true);
    // None of the stored names in the table is a caption, so this passes an empty name on, which
    // setSkinName() must ignore.
    skins.setSkinName(SkinManager::internalNameForCaption(storedName));
    QVERIFY(qApp->styleSheet().isEmpty());

    // Back to no skin after a skin was shown: the widgets keep the fonts they inherit
    // (taking a sheet away used to leave them with the smaller default font).
    skins.setSkinName(QStringLiteral("DarkGlass (internal)"));
    QVERIFY(skins.isSkinned());
    QCOMPARE(qApp->styleSheet(), SkinManager::styleSheet(QStringLiteral("DarkGlass (internal)")));
    // setSkin() is needed to take the skin away: with a name that is no skin it drops the current
    // one, while setSkinName() would keep it.
    skins.setSkin(true, SkinManager::internalNameForCaption(storedName));
    QVERIFY(qApp->styleSheet().isEmpty());
    QList<QFont> fonts;
    for (QWidget* w : gallery->findChildren<QWidget*>())
        fonts << w->font();
    QCOMPARE(fonts, offFonts);
}

void tst_Skins::unknownNameAtRunTime() {
    presetStore(QStringLiteral("1"), QStringLiteral("Pulsar"));
    SkinManager::applyStoredSkin();
    SkinManager skins;
    QCOMPARE(skins.skinName(), QStringLiteral("Pulsar (internal)"));
    const QString pulsar = qApp->styleSheet();

    // Typing into the skin list: each unfinished name changes nothing.
    skins.setSkinName(QStringLiteral("Gre"));
    QCOMPARE(skins.skinName(), QStringLiteral("Pulsar (internal)"));
    QCOMPARE(qApp->styleSheet(), pulsar);

    // Setting both at once with a name that is no skin: the unskinned look, skinning on.
    skins.setSkin(true, QStringLiteral("Green Skin"));
    QVERIFY(skins.isActive());
    QVERIFY(!skins.isSkinned());
    QVERIFY(qApp->styleSheet().isEmpty());
    // Switching off and on must not bring Pulsar back: setSkin() with the unknown name has made
    // the manager forget it.
    skins.setActive(false);
    skins.setActive(true);
    QVERIFY(qApp->styleSheet().isEmpty());
    skins.setSkin(true, QStringLiteral("Neutral3 (internal)"));
    QCOMPARE(qApp->styleSheet(), SkinManager::styleSheet(QStringLiteral("Neutral3 (internal)")));

    // The captions of the skin list map to the engine's names, nothing else does.
    QCOMPARE(SkinManager::internalNameForCaption(QStringLiteral("Dark Glass")),
             QStringLiteral("DarkGlass (internal)"));
    QVERIFY(SkinManager::internalNameForCaption(QStringLiteral("dark glass")).isEmpty());
    // Equal counts make sure that each list has as many entries as the other, so no skin is added
    // to one of them alone.
    QCOMPARE(SkinManager::skinCaptions().size(), SkinManager::internalSkinNames().size());
}

void tst_Skins::unchangedSheetNotSetAgain() {
    QLabel probe(QStringLiteral("probe"));
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    StyleChangeCounter counter;
    // Installed only after the probe is on screen, so events from its first showing are not
    // counted.
    probe.installEventFilter(&counter);

    // Start-up: the stored skin goes in once, before the windows that would be restyled.
    presetStore(QStringLiteral("1"), QStringLiteral("Dark Glass"));
    SkinManager::applyStoredSkin();
    QApplication::processEvents();
    const int afterStart = counter.count;
    // Proves that the filter does see a restyle. If it saw none, the equal counts asked for below
    // would hold at zero and show nothing.
    QVERIFY(afterStart > 0);

    // The options then apply the same values again: nothing is restyled.
    SkinManager skins;
    // Each of these four calls asks in its own way for what is already in force, and one needless
    // setting of the sheet by any of them would raise the count.
    skins.setActive(true);
    skins.setSkinName(QStringLiteral("DarkGlass (internal)"));
    skins.setSkin(true, QStringLiteral("DarkGlass (internal)"));
    SkinManager::applyStoredSkin();
    QApplication::processEvents();
    QCOMPARE(counter.count, afterStart);

    // Reading the store alone sets nothing; the options' first call then sets the sheet
    // once, and their second call (the stored name) nothing more.
    skins.setActive(false);
    presetStore(QStringLiteral("1"), QStringLiteral("Pulsar"));
    SkinManager::loadStoredSkin();
    QVERIFY(qApp->styleSheet().isEmpty());
    // Made after the store was read, so it starts from the stored Pulsar although no sheet is set
    // yet; switching it on is then enough to put that sheet in force.
    SkinManager later;
    QApplication::processEvents();
    const int beforeOptions = counter.count;
    later.setActive(true);
    QApplication::processEvents();
    QCOMPARE(qApp->styleSheet(), SkinManager::styleSheet(QStringLiteral("Pulsar (internal)")));
    const int afterFirst = counter.count;
    QVERIFY(afterFirst > beforeOptions);
    later.setSkinName(QStringLiteral("Pulsar (internal)"));
    QApplication::processEvents();
    QCOMPARE(counter.count, afterFirst);
    later.setSkin(true, QStringLiteral("DarkGlass (internal)"));

    // A real change restyles; switching off and off again restyles once.
    skins.setSkinName(QStringLiteral("Pulsar (internal)"));
    QApplication::processEvents();
    QVERIFY(counter.count > afterStart);
    skins.setActive(false);
    QApplication::processEvents();
    const int afterOff = counter.count;
    skins.setActive(false);
    // The name differs from the last one, but with skinning off the sheet is empty either way, so
    // this must not restyle anything.
    skins.setSkin(false, QStringLiteral("Green Skin"));
    QApplication::processEvents();
    QCOMPARE(counter.count, afterOff);
}

// Supplies a main() that creates the QApplication which the widgets and qApp need. The moc output
// is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(tst_Skins)
#include "tst_skins.moc"
