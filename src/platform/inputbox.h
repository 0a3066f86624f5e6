#pragma once

#include <QString>

class QWidget;

// Asks for one line of text. Cancelling returns the proposed text unchanged.
QString inputBox(QWidget* parent, const QString& title, const QString& prompt,
                 const QString& proposed);
