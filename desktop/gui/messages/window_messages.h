#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSystemTrayIcon;

// The one box every message and question of the window goes through, and
// the tray balloon that stands in for it while the window is hidden. Every
// feature tells the user through it, so two boxes never stack and a notice
// never hides a question. Main thread only.
class WindowMessages : public QObject {
    Q_OBJECT

public:
    explicit WindowMessages(QObject* parent = nullptr);
    ~WindowMessages() override;

    // Visible while a message or question is open.
    QMessageBox& Box() { return *box; }
    // Where messages go while the window is hidden; none before it is set.
    void SetTrayIcon(QSystemTrayIcon* icon) { trayIcon = icon; }
    void SetWindowHidden(bool hidden) { windowHidden = hidden; }

    // The button a box was closed with; NoButton when it closed without
    // one, or was never shown.
    using Answered = std::function<void(QMessageBox::StandardButton)>;

    // Shows title and msg and returns at once, whether it is shown: not when
    // another box is open (this one is dropped) or the window is hidden (the
    // tray tells it instead). answered, where given, gets the answer once the
    // box closed, or NoButton after this returned when it was not shown: a
    // caller never runs inside an event loop of the box. The box's window
    // title, where given, says what the message is.
    bool Show(const QString& title, const QString& msg, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
              QMessageBox::StandardButton default_button = QMessageBox::Ok, const QString& window_title = QString(),
              Answered answered = {});
    // The open box's informative text, shown as plain text.
    void SetInformativeText(const QString& text);
    // As Show, for a notice good news does not take away: it stays until
    // the user closed it.
    bool ShowLasting(const QString& title, const QString& msg);
    // As ShowLasting, for what must not be lost: a box open now does not
    // drop it; it shows once that one closed, each in its turn.
    void ShowLastingInTurn(const QString& title, const QString& msg);
    // The open box's informative text replaced, the box then lasting as one
    // ShowLasting opened.
    void SetLastingInformativeText(const QString& text);
    // Closes the notice open now (a box with Ok alone, not lasting) to make
    // way for good news; a question stays open until the user answers it.
    void CloseNotice();

private:
    bool Open(const QString& title, const QString& msg, QMessageBox::StandardButtons buttons,
              QMessageBox::StandardButton default_button, const QString& window_title, Answered answered,
              bool lastingBox);

    std::unique_ptr<QMessageBox> box;
    QMessageBox::StandardButton pressed = QMessageBox::NoButton;
    QSystemTrayIcon* trayIcon = nullptr;
    bool windowHidden = false;
    bool messageShowing = false;
    bool lasting = false;
};
