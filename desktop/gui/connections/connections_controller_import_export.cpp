// Export and import of the whole configuration, and the save question that
// guards replacing or dropping the protocols.
#include "connections/connections_controller.h"

#include "connections/import_export_file.h"
#include "messages/window_messages.h"
#include "models/protocol_model.h"
#include "protocol_manager.h"
#include "runtime_facade.h"
#include "saving/window_saves.h"

#include <QDir>
#include <QFileDialog>

bool ConnectionsController::exportConfig()
{
    if (!exportAllowed()) {
        messages.Show(tr("Export disabled"), tr("Configuration export is disabled for this user."));
        return false;
    }
    const QString path =
        QFileDialog::getSaveFileName(nullptr, tr("Save File"), QDir::homePath(), tr("Text Documents (*.txt)"));
    if (path.isEmpty())
        return false;
    return ExportConfigToPath(path);
}

bool ConnectionsController::ExportConfigToPath(const QString& path)
{
    const QString error = ImportExportFile::WriteExport(path, runtime.Protocols()->GetJsonConfig());
    if (error.isEmpty())
        return true;
    messages.Show(tr("Export"), tr("Could not write %1: %2").arg(path, error));
    return false;
}

void ConnectionsController::importConfig()
{
    const QString path = QFileDialog::getOpenFileName(nullptr, tr("Open File"), QDir::homePath(), tr("All Files (*.*)"));
    if (!path.isEmpty())
        ImportConfigFile(path);
}

void ConnectionsController::ImportConfigFile(const QString& path)
{
    // A file that cannot be imported must not cost the user the protocols
    // already there.
    if (const std::optional<QString> problem = ImportExportFile::CheckImport(path)) {
        messages.Show(tr("Import"), *problem);
        return;
    }
    if (saves.IsRunning(WindowSaves::kImport)) {
        messages.Show(tr("Import"), tr("The last import is still being saved."));
        return;
    }
    // An attached service holds the configuration: nothing in the window is
    // unsaved, and its list stays as the service holds it until the service
    // took the import.
    if (!runtime.IsAttachedToService() && runtime.Protocols()->GetProtocolCount() > 0) {
        AskUserToSaveConfiguration([this, path](bool let_go) {
            if (let_go)
                StartImport(path);
        });
        return;
    }
    StartImport(path);
}

void ConnectionsController::StartImport(const QString& path)
{
    // The save question let other events run: an import may have begun.
    if (!saves.Begin(WindowSaves::kImport))
        return;
    const bool attached = runtime.IsAttachedToService();
    ++configurationGeneration;
    const auto imported = [this, attached](const QVariantMap& created) {
        saves.End(WindowSaves::kImport);
        // The service's listing after its answer brings the rows; a refusal
        // left them as they are.
        if (attached)
            return;
        rows.RefreshFromMap(created);
        const auto instances = runtime.Protocols()->Instances();
        for (auto it = instances.cbegin(); it != instances.cend(); ++it)
            rows.SetProtocolTags(it.key(), it.value()->GetProperties().result().tags.keys());
    };
    QFuture<QVariantMap> done = runtime.ImportConfig(path);
    if (done.isFinished())
        imported(done.result());
    else
        done.then(this, imported);
}

void ConnectionsController::CleanProtocols()
{
    ++configurationGeneration;
    runtime.ClearProtocols();
    rows.Clear();
}

void ConnectionsController::AskUserToSaveConfiguration(std::function<void(bool)> answered)
{
    messages.Show(tr("Do you want to save your changes?"),
                  tr("This action will cause all changes to be lost if not saved now."),
                  QMessageBox::Save | QMessageBox::Discard, QMessageBox::Save, QString(),
                  [this, answered = std::move(answered)](QMessageBox::StandardButton answer) {
                      // Closed, dropped, or a save that was refused, cancelled or
                      // failed: the user has not let go of the protocols.
                      const bool let_go =
                          answer == QMessageBox::Discard || (answer == QMessageBox::Save && exportConfig());
                      if (let_go)
                          CleanProtocols();
                      answered(let_go);
                  });
}
