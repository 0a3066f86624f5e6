#pragma once

#include <QString>
#include <stdexcept>

// A failure that a handler cannot recover from: it carries the text the user sees in the
// generic error box. Every handler is entered through one wrapper that catches these.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// The standard integer conversion rejected a text.
class ConversionError : public Failure {
public:
    using Failure::Failure;
};
