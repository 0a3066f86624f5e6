#include "platform/errorbox.h"

#include "core/errors.h"
#include "platform/messagebox.h"

#include <QCoreApplication>
#include <exception>

void showErrorBox(const QString& text, QPointer<QMessageBox>* opened) {
    // Right after a dialog closes no window is active yet; the box module then finds the
    // window the user is looking at.
    msgbox::show(nullptr, text, QStringLiteral("Tolvane"), msgbox::Icon::Error, opened);
}

void reportHandlerFailure(const std::exception_ptr& failure) {
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        text = f.text();
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QCoreApplication::translate("errorbox", "Неизвестная ошибка.");
    }
    showErrorBox(text);
}
