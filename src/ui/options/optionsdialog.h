#pragma once

#include <QDialog>
#include <QList>
#include <QPair>

#include "ui/options/options.h"

class QFormLayout;
class QHBoxLayout;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

// "Настройки": edits the live option values. Every change takes effect at once through the
// options' change signals; the dialog itself acts on nothing but its own controls.
class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(Options& options, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    // The control of one option, put on its page's layout.
    void addControl(const Options::Descriptor& d, QVBoxLayout* layout);
    void connectControl(const Options::Descriptor& d, QWidget* control);
    // Puts every control to the option values, without running their change handlers.
    void showValues();
    void onSkinChanged(bool on);
    void padTabs();

    Options& options_;
    QTabWidget* pages_ = nullptr;
    // Each option's control, in the order of the descriptors.
    QList<QPair<const Options::Descriptor*, QWidget*>> controls_;
    QWidget* skinList_ = nullptr;
    QHBoxLayout* lastRow_ = nullptr;  // the row a list beside it joins
    QFormLayout* lastForm_ = nullptr; // the form the next form row joins
    QPushButton* okButton_ = nullptr;
};
