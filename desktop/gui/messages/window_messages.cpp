#include "messages/window_messages.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScopedValueRollback>
#include <QSystemTrayIcon>

WindowMessages::WindowMessages(QObject* parent) : QObject(parent), box(std::make_unique<QMessageBox>())
{
    // Names, service errors and connection errors come from other clients:
    // they are shown as they are, never interpreted as markup.
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("messageBox"));
}

WindowMessages::~WindowMessages() = default;

int WindowMessages::Show(const QString& title, const QString& msg, QMessageBox::StandardButtons buttons,
                         QMessageBox::StandardButton default_button, const QString& window_title)
{
    if (box->isVisible())
        return 0;
    if (windowHidden) {
        if (trayIcon)
            trayIcon->showMessage(title, msg, QSystemTrayIcon::Warning, 3000);
        return 0;
    }
    messageShowing = true;
    box->setWindowTitle(window_title);
    box->setText(QCoreApplication::translate("QObject", title.toUtf8().constData()));
    SetInformativeText(QCoreApplication::translate("QObject", msg.toUtf8().constData()));
    box->setStandardButtons(buttons);
    box->setDefaultButton(default_button);
    return box->exec();
}

void WindowMessages::SetInformativeText(const QString& text)
{
    box->setInformativeText(text);
    // The informative label is made anew by the box and reads markup unless
    // told otherwise.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}

int WindowMessages::ShowLasting(const QString& title, const QString& msg)
{
    const QScopedValueRollback keep(lasting, true);
    return Show(title, msg);
}

void WindowMessages::SetLastingInformativeText(const QString& text)
{
    SetInformativeText(text);
    lasting = true;
    connect(box.get(), &QDialog::finished, this, [this] { lasting = false; }, Qt::SingleShotConnection);
}

void WindowMessages::CloseNotice()
{
    if (messageShowing && !lasting && box->isVisible() && box->standardButtons() == QMessageBox::Ok) {
        box->close();
        messageShowing = false;
    }
}
