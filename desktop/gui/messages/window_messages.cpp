#include "messages/window_messages.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTimer>

WindowMessages::WindowMessages(QObject* parent) : QObject(parent), box(std::make_unique<QMessageBox>())
{
    // Names, service errors and connection errors come from other clients:
    // they are shown as they are, never interpreted as markup.
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("messageBox"));
    connect(box.get(), &QMessageBox::buttonClicked, this,
            [this](QAbstractButton* button) { pressed = box->standardButton(button); });
}

WindowMessages::~WindowMessages() = default;

bool WindowMessages::Show(const QString& title, const QString& msg, QMessageBox::StandardButtons buttons,
                          QMessageBox::StandardButton default_button, const QString& window_title, Answered answered)
{
    return Open(title, msg, buttons, default_button, window_title, std::move(answered), false);
}

bool WindowMessages::Open(const QString& title, const QString& msg, QMessageBox::StandardButtons buttons,
                          QMessageBox::StandardButton default_button, const QString& window_title, Answered answered,
                          bool lastingBox)
{
    if (box->isVisible() || windowHidden) {
        if (!box->isVisible() && trayIcon)
            trayIcon->showMessage(title, msg, QSystemTrayIcon::Warning, 3000);
        if (answered)
            QTimer::singleShot(0, this, [answered = std::move(answered)] { answered(QMessageBox::NoButton); });
        return false;
    }
    messageShowing = true;
    lasting = lastingBox;
    pressed = QMessageBox::NoButton;
    box->setWindowTitle(window_title);
    box->setText(QCoreApplication::translate("QObject", title.toUtf8().constData()));
    SetInformativeText(QCoreApplication::translate("QObject", msg.toUtf8().constData()));
    box->setStandardButtons(buttons);
    box->setDefaultButton(default_button);
    connect(
        box.get(), &QDialog::finished, this,
        [this, answered = std::move(answered)] {
            messageShowing = false;
            lasting = false;
            if (answered)
                answered(pressed);
        },
        Qt::SingleShotConnection);
    // Modal to the whole window as before, but shown, not run: whatever
    // opened it returns first, and the rows under it may change meanwhile.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return true;
}

void WindowMessages::SetInformativeText(const QString& text)
{
    box->setInformativeText(text);
    // The informative label is made anew by the box and reads markup unless
    // told otherwise.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}

bool WindowMessages::ShowLasting(const QString& title, const QString& msg)
{
    return Open(title, msg, QMessageBox::Ok, QMessageBox::Ok, QString(), {}, true);
}

void WindowMessages::ShowLastingInTurn(const QString& title, const QString& msg)
{
    if (!box->isVisible()) {
        ShowLasting(title, msg);
        return;
    }
    // Once the open box's own answer has run to its end.
    connect(
        box.get(), &QDialog::finished, this,
        [this, title, msg] { QTimer::singleShot(0, this, [this, title, msg] { ShowLastingInTurn(title, msg); }); },
        Qt::SingleShotConnection);
}

void WindowMessages::SetLastingInformativeText(const QString& text)
{
    SetInformativeText(text);
    lasting = true;
}

void WindowMessages::CloseNotice()
{
    if (messageShowing && !lasting && box->isVisible() && box->standardButtons() == QMessageBox::Ok) {
        box->close();
        messageShowing = false;
    }
}
