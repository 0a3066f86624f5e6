#pragma once

#include <QDialog>
#include <QRect>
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
    // Where the view's selection (or caret) is on the screen, in global coordinates.
    QRect selectionOnScreen() const;

signals:
    void textNotFound(const QString& text);

private:
    // Moves the dialog off the view's selection when it covers it: below, above, right or
    // left of it, whichever first lies wholly within the screen.
    void keepClearOfSelection();

    QPlainTextEdit* view_;
    QLineEdit* what_;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
    QRadioButton* up_;
    QRadioButton* down_;
    QPushButton* findButton_;
};
