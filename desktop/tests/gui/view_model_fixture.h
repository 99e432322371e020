// The view model over an in-process runtime, as the gui tests start it
// afresh for every test: its settings kept in a folder of the test's own, so
// no test reads what another (or the user) saved.
#pragma once

#include "protocol_manager.h"
#include "models/protocol_model.h"
#include "window/view_model.h"

#include <QSettings>
#include <QTest>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class ViewModelFixture {
protected:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ProtocolModel> model;
    std::unique_ptr<ViewModel> viewModel;

    ProtocolManager& Manager() { return *viewModel->Runtime().Protocols(); }

    // The box a call opened (if any) has been answered: boxes return before
    // their answer, and a second one while the first is open is dropped.
    bool BoxAnswered() const
    {
        return QTest::qWaitFor([this] { return !viewModel->MessageBox().isVisible(); }, 5000);
    }

    // settingsFile, when given, is where the program's own settings go (by
    // KORVANE_SETTINGS_PATH), in the same folder.
    void StartViewModel(const QString& settingsFile = {})
    {
        dir = std::make_unique<QTemporaryDir>();
        if (!settingsFile.isEmpty())
            qputenv("KORVANE_SETTINGS_PATH", dir->filePath(settingsFile).toUtf8());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir->path());
        model = std::make_unique<ProtocolModel>();
        viewModel = std::make_unique<ViewModel>(model.get(), nullptr, nullptr);
    }

    // The view model holds the list model: it goes first.
    void StopViewModel()
    {
        viewModel.reset();
        model.reset();
    }
};
