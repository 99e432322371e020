#include "test_hook/ui_test_pages.h"

#include <QHash>

QUrl UiTestPage(const QString& name)
{
    // One line per page; "probe" lets the hook's own test open a page.
    static const QHash<QString, QUrl> pages{
        {QStringLiteral("probe"), QUrl(QStringLiteral("qrc:/ui_test_pages/ProbePage.qml"))},
    };
    return pages.value(name);
}
