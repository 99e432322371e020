// The links editor's, the report wizard's and the tag calls' saves as the window makes them,
// for the tests and benchmarks that drive a view model attached to the real
// service.
#pragma once

#include "window/view_model.h"

#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

#include <optional>
#include <tuple>

// The answer start gives or, when it says the save goes on while the service
// answers (saving_key, "saving" unless said), the answer the end brings
// (waited for up to 60 s). finished is the view model's signal of that end;
// its last argument is the answer.
template <typename Finished, typename Start>
QVariantMap AnsweredOrEnded(ViewModel& viewModel, Finished finished, Start start,
                            const QString& saving_key = QStringLiteral("saving"))
{
    QVariantMap ended;
    QEventLoop loop;
    QObject::connect(&viewModel, finished, &loop, [&](const auto&... arguments) {
        ended = std::get<sizeof...(arguments) - 1>(std::tie(arguments...));
        loop.quit();
    });
    const QVariantMap answer = start();
    if (!answer.value(saving_key).toBool())
        return answer;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return ended.isEmpty() ? QVariantMap{{QStringLiteral("error"), QStringLiteral("the save never ended")}} : ended;
}

inline QVariantMap SaveLinksEditor(ViewModel& viewModel)
{
    return AnsweredOrEnded(viewModel, &ViewModel::tagsLinkSaveFinished, [&] { return viewModel.tagsLinkClose(true); });
}

// The links editor's Save Dashboard: the run's end, or the refusal said at once.
inline QVariantMap SaveMqttDashboard(ViewModel& viewModel)
{
    return AnsweredOrEnded(viewModel, &ViewModel::mqttDashboardSaveFinished,
                           [&] { return viewModel.tagsLinkSaveMqttDashboard(); }, QStringLiteral("dashboardSaving"));
}

inline QVariantMap SaveReportSettings(ViewModel& viewModel, const QString& protocol, const QVariantMap& config)
{
    return AnsweredOrEnded(viewModel, &ViewModel::reportSettingsSaveFinished,
                           [&] { return viewModel.saveProtocolReportConfig(protocol, config); });
}

inline QVariantMap DeleteReportSettings(ViewModel& viewModel, const QString& protocol, const QString& report)
{
    return AnsweredOrEnded(viewModel, &ViewModel::reportSettingsSaveFinished,
                           [&] { return viewModel.deleteProtocolReportConfig(protocol, report); });
}

// A tags change as the window makes it (start calls addProtocolTag and the
// like and answers what it returned): whether it went in, once the service
// answered it (waited for up to 60 s).
template <typename Start>
bool TagsChangeSaved(ViewModel& viewModel, Start start)
{
    std::optional<bool> ended;
    QEventLoop loop;
    QObject::connect(&viewModel, &ViewModel::protocolTagsSaved, &loop, [&](bool accepted) {
        ended = accepted;
        loop.quit();
    });
    if (!start())
        return false;
    // Made at once (in process), or nothing was left to send.
    if (!viewModel.savesRunning().contains(QStringLiteral("tags")))
        return true;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return ended.value_or(false);
}
