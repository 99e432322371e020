// Qt Quick Test runner for the report wizard: the QML documents from the
// program's resources, over a real view model whose in-process runtime holds
// the fake device "hist" with the tags a and b.
#include "fake_protocol.h"
#include "protocol_manager.h"
#include "models/protocol_model.h"
#include "window/view_model.h"

#include <QApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        // Every test case gets a fresh protocol.
        viewModel = std::make_unique<ViewModel>(&model, nullptr, nullptr);
        ProtocolData data;
        data.name = QStringLiteral("hist");
        data.type = FakeProtocol::kType;
        for (const char* tag : {"a", "b"}) {
            ProtocolTag tagData;
            tagData.name = QString::fromLatin1(tag);
            data.AddNewTag(tagData);
        }
        viewModel->Runtime().Protocols()->CreateNewProtocolInstance(data.name, data.type, data);
        engine->rootContext()->setContextProperty(QStringLiteral("manager"), viewModel.get());
    }

private:
    ProtocolModel model;
    std::unique_ptr<ViewModel> viewModel;
};

int main(int argc, char** argv)
{
    // The view model's message box is a widget.
    QApplication application(argc, argv);
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "ai_report_wizard", nullptr, &setup);
}

#include "ai_report_wizard_test.moc"
