#include "session/start_up_message.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace gui {

QString StartUpText(const char* text)
{
    return QCoreApplication::translate("main", text);
}

void ShowStartUpMessage(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace gui
