// A real korvane_service started on a configuration of its own, and a view
// model attached to it, as the window has it: the fixture of the benchmarks
// that measure the window against the service.
#pragma once

#include "korvane_processes.h"
#include "models/protocol_model.h"
#include "window/view_model.h"

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

struct AttachedService {
    // Declared in this order so the view model lets go of the service before
    // it stops, and the service stops before its folder goes.
    QTemporaryDir root;
    std::unique_ptr<KorvaneProcesses::Service> service;
    ProtocolModel model;
    std::unique_ptr<ViewModel> viewModel;

    // Writes `protocols` as the saved configuration, starts the service on it
    // and attaches; returns why not, or an empty string.
    QString Start(const QJsonObject& protocols, int attachTimeoutMs = 60000);
};
