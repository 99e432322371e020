// Shows a compiled dashboard the way a person would see it: registers the
// binary resource, offers the page its live values (DashboardFeed) and opens
// the page in a window, for screenshots under Xvfb.
//   kv_dashboard_view FILE.rcc :/prefix/Page.qml
#include "dashboard_feed.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QResource>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_dashboard_view FILE.rcc :/PAGE.qml\n");
        return 2;
    }
    if (!QResource::registerResource(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "not a binary resource: %s\n", argv[1]);
        return 1;
    }
    qmlRegisterType<DashboardFeed>("KvDashboard", 1, 0, "DashboardFeed");
    QQuickView view;
    view.setTitle(QStringLiteral("Dashboard"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc") + QString::fromLocal8Bit(argv[2])));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors())
            std::fprintf(stderr, "%s\n", error.toString().toUtf8().constData());
        return 1;
    }
    view.show();
    std::printf("shown\n");
    std::fflush(stdout);
    return app.exec();
}
