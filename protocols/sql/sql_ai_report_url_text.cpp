#include "sql_ai_report_url_text.h"

#include <QRegularExpression>
#include <QStringList>

QString SqlAiReportUrlText::Masked(const QString& url)
{
    // Text work rather than QUrl: an invalid URL is logged too.
    QString text = url.left(url.indexOf(QLatin1Char('#')));
    static const QRegularExpression userInfo(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?@]*@"));
    text.replace(userInfo, QStringLiteral("\\1"));
    const qsizetype question = text.indexOf(QLatin1Char('?'));
    if (question < 0)
        return text;
    QStringList items = text.mid(question + 1).split(QLatin1Char('&'));
    for (QString& item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        if (equals >= 0)
            item = item.left(equals + 1) + QStringLiteral("***");
        else if (!item.isEmpty())
            item = QStringLiteral("***");
    }
    return text.left(question + 1) + items.join(QLatin1Char('&'));
}
