// Qt Quick Test runner for the protocol form: the QML documents and the form
// schemas come from the program's own resources, read through the same
// reader the view model answers with, and the form's rules are the ones the
// view model hands on to.
#include "form_schema_reader.h"
#include "forms/form_rules_controller.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class FormSchemas : public FormRulesController {
    Q_OBJECT

public:
    Q_INVOKABLE QVariantMap getProtocolFormConfig(const QString& type) const
    {
        return forms::ReadProtocolFormConfig(type);
    }
    Q_INVOKABLE QStringList getProtocolTags(const QString&) const { return {}; }
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { engine->rootContext()->setContextProperty("manager", &schemas); }

private:
    FormSchemas schemas;
};

QUICK_TEST_MAIN_WITH_SETUP(protocol_form, Setup)
#include "protocol_form_test.moc"
