#include "platform/errorbox.h"

#include "core/errors.h"
#include "platform/messagebox.h"

#include <QApplication>
#include <QCoreApplication>
#include <exception>

void showErrorBox(const QString& text) {
    msgbox::show(QApplication::activeWindow(), text, QStringLiteral("Tolvane"),
                 msgbox::Icon::Error);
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
