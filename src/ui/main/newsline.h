#pragma once

#include <QObject>

class QLabel;

// The news line under the conversation (LabelInformation), fetched after each connection.
// The download itself is not part of the program yet: the line stays as it is.
class NewsLine : public QObject {
    Q_OBJECT
public:
    NewsLine(QLabel* line, QObject* parent);

    void fetch();

private:
    QLabel* line_ = nullptr;
};
