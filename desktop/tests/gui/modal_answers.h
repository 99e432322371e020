#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>

// Answers the modal boxes and file dialogs a call opens, in order, as a
// person would, and keeps what each box said.
class ModalAnswers : public QObject {
public:
    // One answer: a message box button, or a file dialog's path (empty
    // cancels it).
    struct Answer {
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        QString path;
        bool closeBox = false;
    };

    ModalAnswers()
    {
        connect(&poll, &QTimer::timeout, this, [this] { AnswerOpenDialog(); });
        poll.start(10);
    }

    void Press(QMessageBox::StandardButton button) { answers.append({button, QString(), false}); }
    void CloseBox() { answers.append({QMessageBox::NoButton, QString(), true}); }
    void Choose(const QString& path) { answers.append({QMessageBox::NoButton, path, false}); }

    // "title | text" of every box shown so far.
    QStringList said;
    int Pending() const { return static_cast<int>(answers.size()); }

private:
    void AnswerOpenDialog()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || answers.isEmpty() || !modal->isVisible())
            return;
        // A dialog is answered once it has stayed up for two polls, so its
        // own event loop is surely running.
        if (modal != seen) {
            seen = modal;
            return;
        }
        seen = nullptr;
        const Answer answer = answers.takeFirst();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            said << box->text() + " | " + box->informativeText();
            // After this poll returned: what the answer sets off may open
            // the next dialog, which the poll then answers in its turn.
            QAbstractButton* button = answer.closeBox ? nullptr : box->button(answer.button);
            if (button)
                QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (answer.path.isEmpty()) {
                dialog->reject();
            } else {
                // Typed into the name field, as a person does.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(answer.path);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        } else {
            modal->close();
        }
    }

    QList<Answer> answers;
    QTimer poll;
    QWidget* seen = nullptr;
};
