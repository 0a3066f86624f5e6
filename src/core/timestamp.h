#pragma once

#include <QString>
#include <QTime>

// hour ":" minute ":" second, each a plain decimal number without leading zeros: 9:5:3.
QString chatTimeStamp(const QTime& time);
