// Qt Quick Test runner for the links editor dialog: the QML documents from
// the program's resources over a real view model and its editor, whose
// in-process runtime holds a Modbus server "Plc" (tags spare, temp) and an
// MQTT client "Cloud" (tags humidity, pressure, temp). Neither connects.
#include "view_model_fixture.h"

#include <QApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

namespace {

ProtocolData Protocol(const QString& name, ProtocolType type, const QList<QPair<QString, QVariantMap>>& tags)
{
    ProtocolData data;
    data.name = name;
    data.type = type;
    data.customData = {{"Ip", "127.0.0.1"}, {"Port", 1}, {"id", "1"}};
    for (const auto& [tagName, settings] : tags) {
        ProtocolTag tag;
        tag.name = tagName;
        tag.customData = settings;
        data.AddNewTag(tag);
    }
    return data;
}

}  // namespace

// What each test case starts from: a fresh view model as "manager".
class Fixture : public QObject, public ViewModelFixture {
    Q_OBJECT

public:
    explicit Fixture(QQmlEngine* qmlEngine) : engine(qmlEngine) {}
    ~Fixture() override { StopViewModel(); }

    Q_INVOKABLE void fresh()
    {
        std::unique_ptr<ViewModel> previous = std::move(viewModel);
        std::unique_ptr<ProtocolModel> previousModel = std::move(model);
        StartViewModel();
        const auto holding = [](int address) { return QVariantMap{{"RegisterType", 4}, {"Address", address}}; };
        const auto topic = [](const QString& name) { return QVariantMap{{"Variable", "plant/" + name}}; };
        for (const ProtocolData& data :
             {Protocol("Plc", ProtocolType::ModbusTcpServer, {{"spare", holding(1)}, {"temp", holding(5)}}),
              Protocol("Cloud", ProtocolType::Mqtt,
                       {{"humidity", topic("humidity")}, {"pressure", topic("pressure")}, {"temp", topic("temp")}})})
            Manager().CreateNewProtocolInstance(data.name, data.type, data);
        engine->rootContext()->setContextProperty(QStringLiteral("manager"), viewModel.get());
        previous.reset();
        previousModel.reset();
    }

private:
    QQmlEngine* engine;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        fixture = std::make_unique<Fixture>(engine);
        fixture->fresh();
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), fixture.get());
    }

private:
    std::unique_ptr<Fixture> fixture;
};

int main(int argc, char** argv)
{
    // The view model's message box is a widget.
    QApplication application(argc, argv);
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "tag_links_dialog", nullptr, &setup);
}

#include "tag_links_dialog_test.moc"
