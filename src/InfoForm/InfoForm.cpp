/*
 * Builds a fixed-size modal dialog that shows a nick, a chat ban state, a host and a port as
 * labels in two group boxes. The constructor gives all four starting texts; here only the ban
 * label changes afterwards, read again from the main form on each show. The button ends the dialog
 * through accept, while Esc is swallowed before QDialog sees it.
 */
#include "InfoForm/InfoForm.h"

#include "main/forms.h"
#include "main/main.h"
#include "platform/errorbox.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QColor kLabelColour(0x3B, 0x5A, 0x82);

QLabel* infoLabel(const QString& text, QWidget* parent, const char* name = nullptr)
{
    auto* label = new QLabel(text, parent);
    // Left to guess the format, QLabel would render a text such as "<b>x</b>" as markup; plain
    // text shows it literally.
    label->setTextFormat(Qt::PlainText);
    if (name)
        label->setObjectName(QLatin1String(name));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kLabelColour);
    label->setPalette(palette);
    return label;
}
} // namespace

TInfoF::TInfoF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("InfoF"));
    setWindowTitle(QStringLiteral("Сведения"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(240, 182);
    setModal(true);
    QFont base(QStringLiteral("Tahoma"));
    base.setPointSize(8);
    setFont(base);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    auto* user = new QGroupBox(QStringLiteral("Пользователь"), this);
    auto* userGrid = new QGridLayout(user);
    lnick = infoLabel(QStringLiteral("User"), user, "lnick");
    lban = infoLabel(QStringLiteral("нет"), user, "lban");
    userGrid->addWidget(infoLabel(QStringLiteral("Ник:"), user), 0, 0);
    userGrid->addWidget(lnick, 0, 1);
    userGrid->addWidget(infoLabel(QStringLiteral("Бан чата:"), user), 1, 0);
    userGrid->addWidget(lban, 1, 1);
    userGrid->setColumnStretch(1, 1);
    layout->addWidget(user);

    auto* connection = new QGroupBox(QStringLiteral("Подключение"), this);
    auto* connGrid = new QGridLayout(connection);
    lhost = infoLabel(QStringLiteral("localhost"), connection, "lhost");
    lport = infoLabel(QStringLiteral("2009"), connection, "lport");
    connGrid->addWidget(infoLabel(QStringLiteral("Хост:"), connection), 0, 0);
    connGrid->addWidget(lhost, 0, 1);
    connGrid->addWidget(infoLabel(QStringLiteral("Порт:"), connection), 1, 0);
    connGrid->addWidget(lport, 1, 1);
    connGrid->setColumnStretch(1, 1);
    layout->addWidget(connection);

    // The row has no parent of its own; addLayout below hands it to the dialog's layout, which
    // then owns it.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    sButton1 = new QPushButton(QStringLiteral("Закрыть"), this);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    row->addWidget(sButton1);
    layout->addLayout(row);

    connect(sButton1, &QPushButton::clicked, this, handler(this, &TInfoF::sButton1Click));
}

void TInfoF::FormShow()
{
    // Without a main form the ban counts as absent, so the null test has to come before BanFlag is
    // read.
    lban->setText(Form1 && Form1->BanFlag ? QStringLiteral("да") : QStringLiteral("нет"));
}

void TInfoF::showEvent(QShowEvent* event)
{
    // Reading the state here and not in the constructor keeps a dialog that is hidden and shown
    // again from displaying an old value.
    guarded([this] { FormShow(); });
    QDialog::showEvent(event);
}

void TInfoF::sButton1Click() { accept(); }

void TInfoF::keyPressEvent(QKeyEvent* event)
{
    // Esc does not close the dialog; only its button and its close box do.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own handler would reject the dialog on Esc, so the key must not reach the call
        // below.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
