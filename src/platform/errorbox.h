#pragma once

#include <QPointer>
#include <QString>
#include <exception>
#include <utility>

class QMessageBox;

// The generic error box: a failure that escapes a handler is shown with its own text, the
// rest of that handler does not run, and the program goes on with the next event. With
// opened, the caller holds the box while it is open (see msgbox::show).
void showErrorBox(const QString& text, QPointer<QMessageBox>* opened = nullptr);

// Runs f; a std::exception escaping it is shown in the generic error box. No exception ever
// crosses Qt's signal machinery.
void reportHandlerFailure(const std::exception_ptr& failure);

template <class F> void guarded(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (...) {
        reportHandlerFailure(std::current_exception());
    }
}

// A slot for connect() that enters the member handler through guarded().
template <class Obj, class... Args> auto handler(Obj* object, void (Obj::*member)(Args...)) {
    return [object, member](Args... args) { guarded([&] { (object->*member)(args...); }); };
}
