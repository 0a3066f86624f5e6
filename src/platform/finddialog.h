#pragma once

#include <QDialog>
#include <QString>
#include <QTextDocument>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QPlainTextEdit;

// A non-modal find dialog bound to one text view. It is kept between uses, so it shows the
// previous search text. Searching starts at the view's caret and goes round the text once.
class FindDialog : public QDialog {
    Q_OBJECT
public:
    FindDialog(QPlainTextEdit* view, QWidget* parent);

    QString findText() const;
    void setFindText(const QString& text);
    QTextDocument::FindFlags flags() const;

    // Shows the dialog and brings it to the front.
    void execute();
    // Searches once for the current text; returns whether it was found.
    bool findNext();

signals:
    void textNotFound(const QString& text);

private:
    QPlainTextEdit* view_;
    QLineEdit* what_;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
    QRadioButton* up_;
    QRadioButton* down_;
    QPushButton* findButton_;
};
