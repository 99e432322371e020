// Qt Quick Test runner for the links editor's forms and the workspace's tag
// and mapping pages: the QML documents and scripts come from the program's
// own resources; none of these tests needs the view model, only the form
// rules it hands on to.
#include "forms/form_rules_controller.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { engine->rootContext()->setContextProperty("manager", &rules); }

private:
    FormRulesController rules;
};

QUICK_TEST_MAIN_WITH_SETUP(links_pages, Setup)
#include "links_pages_test.moc"
