#include "window/graphical_start.h"

#include "application_identity.h"
#include "window/application_palette.h"
#include "command_line_options.h"
#include "log_manager.h"
#include "local_endpoint.h"
#include "log_query_service.h"
#include "models/protocol_model.h"
#include "logs/remote_log_source.h"
#include "remote_runtime.h"
#include "session/service_start_up.h"
#include "session/start_up_message.h"
#include "teardown_bound.h"
#include "window/ui_test_hook.h"
#include "window/view_model.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QTranslator>

namespace gui {

namespace {

constexpr int kClosedStatus = 3;
constexpr int kChoiceTimeoutMs = 10000;

std::unique_ptr<QTranslator> InstallTranslation()
{
    auto translator = std::make_unique<QTranslator>();
    for (const QString& language : QLocale::system().uiLanguages()) {
        const QString name = QLocale(language).name();
        if (translator->load(QStringLiteral(":/i18n/korvane_") + name)) {
            QCoreApplication::installTranslator(translator.get());
            return translator;
        }
    }
    return nullptr;
}

// Help, version and parse errors print and end the process here, before a
// display is needed, so they work on a machine without one too.
cli::CommandLineOptions ProcessCommandLine(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cli::SetApplicationIdentity();
    cli::CommandLineParser parser;
    parser.Process(app.arguments());
    return parser.Options();
}

}  // namespace

int RunGraphical(int argc, char** argv)
{
    const cli::CommandLineOptions options = ProcessCommandLine(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    ApplyApplicationPalette(app);
    // Before any window: the start-up dialog and its messages look like the
    // program they start.
    QApplication::setFont(QFont(QStringLiteral("Helvetica Neue")));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/images/logo.png")));
    cli::SetApplicationIdentity();
    cli::ApplySettingsDirectory();
    const std::unique_ptr<UiTestHook> hook = UiTestHook::FromEnvironment();

    const QString endpoint = cli::ServiceEndpoint(options);
    // An endpoint no socket can have would find no service and quietly run
    // the gateway in this process instead of the one the user named.
    const QString endpointProblem = ipc::EndpointProblem(endpoint);
    if (!endpointProblem.isEmpty()) {
        ShowStartUpMessage(StartUpText("Korvane service"),
                           StartUpText("Could not connect to the Korvane service: %1")
                               .arg(QStringLiteral("%1: %2").arg(endpoint, endpointProblem)));
        return kClosedStatus;
    }
    ServiceStartUp startUp(endpoint);
    const bool installed = options.serviceEndpoint.isEmpty() && ServiceStartUp::ServiceInstalled();
    if (installed && !startUp.WaitForInstalledService())
        return kClosedStatus;

    cli::RuntimeChoice choice = startUp.ChooseRuntime(options, kChoiceTimeoutMs);
    std::unique_ptr<runtime::RuntimeFacade> attached;
    if (choice.availability == ipc::ServiceAvailability::Absent && installed) {
        startUp.CloseDialog();
        ShowStartUpMessage(StartUpText("Korvane service"),
                           StartUpText("The installed service is not answering. Open Korvane again after it "
                                       "finishes stopping, or restart the service."));
        return kClosedStatus;
    }
    if (choice.availability == ipc::ServiceAvailability::Starting) {
        startUp.CloseDialog();
        ShowStartUpMessage(StartUpText("Korvane"),
                           StartUpText("Another Korvane runtime, such as the service, is starting or running but is "
                                       "not answering yet.\n\nWait a moment and open Korvane again."));
        return kClosedStatus;
    }
    if (choice.availability == ipc::ServiceAvailability::Answering) {
        std::unique_ptr<ipc::RemoteRuntime> remote = startUp.Attach();
        if (!remote)
            return kClosedStatus;
        InstallRemoteLogSource(*remote);
        attached = std::move(remote);
    }

    const std::unique_ptr<QTranslator> translator = InstallTranslation();

    auto protocolModel = std::make_unique<ProtocolModel>();
    auto logQuery = std::make_unique<LogQueryService>();
    auto viewModel = std::make_unique<ViewModel>(protocolModel.get(), nullptr, std::move(attached));
    viewModel->SyncProtocolModelFromRuntime();

    auto engine = std::make_unique<QQmlApplicationEngine>();
    QQmlContext* context = engine->rootContext();
    context->setContextProperty(QStringLiteral("manager"), viewModel.get());
    context->setContextProperty(QStringLiteral("protocolModel"), protocolModel.get());
    context->setContextProperty(QStringLiteral("logQueryService"), logQuery.get());
    context->setContextProperty(QStringLiteral("logManager"), LogManager::Instance());

    const QUrl mainDocument(QStringLiteral("qrc:/user_interface/qml_files/main.qml"));
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreated, &app,
        [mainDocument](QObject* object, const QUrl& url) {
            if (!object && url == mainDocument)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    ViewModel* model = viewModel.get();
    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, model,
        [model] {
            model->PrepareForExit();
            LogManager::Instance()->flushAndStop();
        },
        Qt::DirectConnection);
    if (hook)
        hook->Watch(model, engine.get());

    startUp.CloseDialog();
    engine->load(mainDocument);
    const int status = QCoreApplication::exec();

    engine.reset();
    // The remote source reaches into the runtime the view model owns.
    LogQueryService::SetRemoteSource({});
    viewModel.reset();
    logQuery.reset();
    protocolModel.reset();
    // The window's runtime, in process, has stopped its protocols and
    // flushed its log: the look-ups they left must not hold the quit.
    runtime::BoundTeardown(status, runtime::kTeardownBound);
    return status;
}

}  // namespace gui
