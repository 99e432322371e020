// The links editor's Save as the window makes it, for the tests and
// benchmarks that drive a view model attached to the real service.
#pragma once

#include "view_model.h"

#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

// The answer of tagsLinkClose(true) or, when the save goes on while the
// service answers, the answer its end brings (waited for up to 60 s).
inline QVariantMap SaveLinksEditor(ViewModel& viewModel)
{
    QVariantMap ended;
    QEventLoop loop;
    QObject::connect(&viewModel, &ViewModel::tagsLinkSaveFinished, &loop, [&](const QVariantMap& answer) {
        ended = answer;
        loop.quit();
    });
    const QVariantMap answer = viewModel.tagsLinkClose(true);
    if (!answer.value(QStringLiteral("saving")).toBool())
        return answer;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return ended.isEmpty() ? QVariantMap{{QStringLiteral("error"), QStringLiteral("the save never ended")}} : ended;
}
