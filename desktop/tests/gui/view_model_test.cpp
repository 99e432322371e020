// The view model against an in-process runtime holding fake devices: the
// list it keeps, the messages a status brings, import and export, and the
// log source of an attached window.
#include "connections/import_export_file.h"
#include "fake_protocol.h"
#include "modal_answers.h"
#include "logs/remote_log_source.h"
#include "window/view_model.h"
#include "tags_links_fixture.h"
#include "view_model_fixture.h"

#include <QDir>
#include <QJSEngine>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class ViewModelTest : public QObject, ViewModelFixture {
    Q_OBJECT

private:
    void Add(const ProtocolData& data) { Manager().CreateNewProtocolInstance(data.name, data.type, data); }

    void Status(const QString& name, const QString& status, bool userRequested = false)
    {
        emit Manager().ProtocolStatusChanged(name, status, userRequested);
    }

    QString File(const QString& name) const { return dir->filePath(name); }


private slots:
    void init() { StartViewModel(); }

    void cleanup() { StopViewModel(); }

    void InProcessRuntimeListsProtocolsInNameOrder()
    {
        QVERIFY(viewModel->exportConfigAllowed());
        QVERIFY(!viewModel->Runtime().IsAttachedToService());
        Add(Fake("Zeta", {"b", "a"}));
        Add(Fake("Alpha", {"x"}));
        viewModel->SyncProtocolModelFromRuntime();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0), ProtocolModel::NameRole).toString(), QString("Alpha"));
        QCOMPARE(model->data(model->index(1), ProtocolModel::TypeRole).toString(), FakeProtocol::kTypeName);
        QCOMPARE(model->data(model->index(1), ProtocolModel::StatusRole).toString(), QString("Disconnected"));
        QCOMPARE(model->GetProtocolTags("Zeta"), QStringList({"a", "b"}));
    }

    void StatusMessages_data()
    {
        QTest::addColumn<bool>("cameUp");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("userRequested");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("said");
        QTest::newRow("dropped") << true << "Disconnected" << false << "" << "Protocol <b>P</b> lost connection | ";
        // A server whose port is taken never had a connection to lose.
        QTest::newRow("never came up") << false << "Disconnected" << false << " port <i>taken</i> "
                                       << "Protocol <b>P</b> failed to start | port <i>taken</i>";
        QTest::newRow("user's disconnect") << true << "Disconnected" << true << "" << "";
        QTest::newRow("failed with reason") << false << "Error" << false << "  refused <i>now</i>  "
                                            << "Protocol <b>P</b> failed to connect | refused <i>now</i>";
        QTest::newRow("failed without reason")
            << false << "Error" << false << "   "
            << "Protocol <b>P</b> failed to connect | Check the protocol connection settings/driver and try again.";
        QTest::newRow("connecting") << false << "Connecting" << false << "" << "";
    }

    void StatusMessages()
    {
        QFETCH(bool, cameUp);
        QFETCH(QString, status);
        QFETCH(bool, userRequested);
        QFETCH(QString, lastError);
        QFETCH(QString, said);
        // A name and an error text from other clients, markup included.
        Add(Fake("<b>P</b>", {}, {{"LastConnectionError", lastError}}));
        viewModel->SyncProtocolModelFromRuntime();
        viewModel->setProtocolMessagesAllowed(true);
        if (cameUp)
            Status("<b>P</b>", "Connected");
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        Status("<b>P</b>", status, userRequested);
        QCOMPARE(viewModel->MessageBox().isVisible(), !said.isEmpty());
        QCOMPARE(viewModel->MessageBox().textFormat(), Qt::PlainText);
        if (!lastError.trimmed().isEmpty()) {
            auto* informative = viewModel->MessageBox().findChild<QLabel*>("qt_msgbox_informativelabel");
            QVERIFY(informative);
            QCOMPARE(informative->textFormat(), Qt::PlainText);
        }
        QVERIFY(BoxAnswered());
        QCOMPARE(answers.said.join("\n"), said);
        QCOMPARE(model->data(model->index(0), ProtocolModel::StatusRole).toString(), status);
    }

    void RepeatedFailureToldOnceUntilConnectedOrItsErrorChanged()
    {
        Add(Fake("P", {}, {{"LastConnectionError", "port taken"}}));
        viewModel->SyncProtocolModelFromRuntime();
        viewModel->setProtocolMessagesAllowed(true);
        ModalAnswers answers;
        for (int i = 0; i < 8; ++i)
            answers.Press(QMessageBox::Ok);
        // Turns of the reconnect back-off, each failing as one before it did.
        const auto turn = [this](const QString& failure) {
            Status("P", "Connecting");
            Status("P", failure);
            return BoxAnswered();
        };
        for (const char* failure : {"Disconnected", "Disconnected", "Error", "Disconnected", "Error"})
            QVERIFY(turn(failure));
        QCOMPARE(answers.said, QStringList({"Protocol P failed to start | port taken",
                                            "Protocol P failed to connect | port taken"}));
        // Every turn still reaches the row.
        QCOMPARE(model->data(model->index(0), ProtocolModel::StatusRole).toString(), QString("Error"));

        const auto instance = Manager().Instances().value("P");
        ProtocolData changed = instance->GetProperties().result();
        changed.customData.insert("LastConnectionError", "refused");
        changed.changed = true;
        instance->SetProtocolData(changed).waitForFinished();
        QVERIFY(turn("Error"));
        QVERIFY(turn("Error"));
        QCOMPARE(answers.said.size(), 3);
        QCOMPARE(answers.said.last(), QString("Protocol P failed to connect | refused"));

        Status("P", "Connected");
        QVERIFY(turn("Disconnected"));
        QVERIFY(turn("Error"));
        QVERIFY(turn("Disconnected"));
        QCOMPARE(answers.said.mid(3), QStringList({"Protocol P lost connection | ",
                                                   "Protocol P failed to connect | refused"}));
    }

    // A window can learn that a protocol came up from a listing alone (it
    // attached after the protocol did): its next failure is news again.
    void AListingShowingConnectedMakesTheNextFailureNews()
    {
        Add(Fake("P", {}, {{"LastConnectionError", "port taken"}}));
        viewModel->SyncProtocolModelFromRuntime();
        viewModel->setProtocolMessagesAllowed(true);
        ModalAnswers answers;
        for (int i = 0; i < 3; ++i)
            answers.Press(QMessageBox::Ok);
        for (int told = 0; told < 2; ++told) {
            Status("P", "Error");
            QVERIFY(BoxAnswered());
        }
        QCOMPARE(answers.said.size(), 1);
        {
            // Connected, with no status event reaching the window.
            const QSignalBlocker quiet(&Manager());
            Manager().ChangeProtocolStatus("P");
            QTRY_COMPARE(Manager().Instances().value("P")->GetProperties().result().connected,
                         ProtocolStatus::Connected);
            QTest::qWait(100);
        }
        QCOMPARE(model->data(model->index(0), ProtocolModel::StatusRole).toString(), QString("Error"));
        viewModel->SyncProtocolModelFromRuntime();
        QCOMPARE(model->data(model->index(0), ProtocolModel::StatusRole).toString(), QString("Connected"));
        Status("P", "Error");
        QVERIFY(BoxAnswered());
        QCOMPARE(answers.said, QStringList({"Protocol P failed to connect | port taken",
                                            "Protocol P failed to connect | port taken"}));
    }

    void ProtocolMessagesWaitUntilAllowedAndOnlyTheNewestStateCounts()
    {
        for (const char* name : {"Back", "Down", "Failed"})
            Add(Fake(name, {}));
        viewModel->SyncProtocolModelFromRuntime();
        ModalAnswers answers;
        Status("Back", "Disconnected");
        Status("Down", "Error");
        Status("Down", "Disconnected");
        Status("Failed", "Error");
        Status("Back", "Connected");
        QTest::qWait(100);
        QVERIFY(answers.said.isEmpty());
        // The rows are up to date all the same.
        QCOMPARE(model->data(model->index(1), ProtocolModel::StatusRole).toString(), QString("Disconnected"));

        answers.Press(QMessageBox::Ok);
        answers.Press(QMessageBox::Ok);
        viewModel->setProtocolMessagesAllowed(true);
        QVERIFY(QTest::qWaitFor([&] { return answers.Pending() == 0 && !viewModel->MessageBox().isVisible(); }));
        QCOMPARE(answers.said, QStringList({"Protocol Down failed to start | ",
                                            "Protocol Failed failed to connect | Check the protocol connection "
                                            "settings/driver and try again."}));

        // Allowed, a message shows at once; held again, it waits.
        answers.Press(QMessageBox::Ok);
        Status("Back", "Disconnected");
        QVERIFY(BoxAnswered());
        QCOMPARE(answers.said.last(), QString("Protocol Back lost connection | "));
        viewModel->setProtocolMessagesAllowed(false);
        Status("Back", "Error");
        QTest::qWait(100);
        QCOMPARE(answers.said.size(), 3);
    }

    void ConnectedClosesANoticeButNotAQuestionOrARefusal()
    {
        Add(Fake("P", {}));
        viewModel->SyncProtocolModelFromRuntime();
        QJSEngine engine;
        engine.evaluate("var confirmed = false");
        viewModel->askConfirmation("Delete all logs", "Are you sure?",
                                   engine.evaluate("(function () { confirmed = true })"));
        Status("P", "Connected");
        // The user's Yes, given after the status came in.
        QVERIFY(viewModel->MessageBox().isVisible());
        viewModel->MessageBox().button(QMessageBox::Yes)->click();
        QVERIFY(engine.globalObject().property("confirmed").toBool());

        // Nobody presses anything: only the status closes it.
        QVERIFY(viewModel->ShowCustomMessage("Protocol P lost connection", ""));
        Status("P", "Connected");
        QVERIFY(!viewModel->MessageBox().isVisible());

        // Why a save was refused is not news a connection makes old.
        emit Manager().ShowMessageToUser("Korvane service",
                                         "Problem saving protocol 'P': changed by someone else since you opened it");
        Status("P", "Connected");
        QVERIFY(viewModel->MessageBox().isVisible());
        viewModel->MessageBox().button(QMessageBox::Ok)->click();
    }

    void ImportCheckedBeforeAnythingGoes_data()
    {
        // What lies at the chosen path: a file with this content, or "fifo",
        // "directory", or a path of its own such as a device.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("said");
        QTest::newRow("missing") << "nothing" << QByteArray() << "Import | Could not read %1: No such file or directory";
        QTest::newRow("not JSON") << "file" << QByteArray("hello") << "Import | %1 is not a Korvane configuration.";
        QTest::newRow("an array") << "file" << QByteArray("[1]") << "Import | %1 is not a Korvane configuration.";
        // Reading these would hold the window: a FIFO until a writer comes,
        // a device for ever.
        QTest::newRow("a FIFO") << "fifo" << QByteArray() << "Import | Could not read %1: not a regular file";
        QTest::newRow("a device") << "/dev/zero" << QByteArray() << "Import | Could not read %1: not a regular file";
        QTest::newRow("a directory") << "directory" << QByteArray() << "Import | Could not read %1: Is a directory";
    }

    void ImportCheckedBeforeAnythingGoes()
    {
        QFETCH(QString, what);
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        Add(Fake("Kept", {"t"}));
        viewModel->SyncProtocolModelFromRuntime();
        QString path = File("import.json");
        if (what == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        } else if (what == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (what == "directory") {
            QVERIFY(QDir().mkpath(path));
        } else if (what != "nothing") {
            path = what;
        }
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        viewModel->ImportConfigFile(path);
        QTRY_COMPARE(answers.said, QStringList({said.arg(path)}));
        QCOMPARE(Manager().GetProtocolCount(), 1);
        QCOMPARE(model->rowCount(), 1);
    }

    void SaveQuestionLetsGoOnlyOnDiscardOrAWrittenExport()
    {
        const QString source = File("source.json");
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"Imported": {"Type": "Fake Device", "CustomData": {}, "Tags": [{"Name": "v"}]}})");
        }
        Add(Fake("Kept", {"t"}));
        viewModel->SyncProtocolModelFromRuntime();

        ModalAnswers answers;
        // Every box and dialog of one import answered, and what the answers
        // set off done.
        const auto settled = [&answers] {
            return QTest::qWaitFor([&answers] { return answers.Pending() == 0 && !QApplication::activeModalWidget(); });
        };
        answers.CloseBox();
        viewModel->ImportConfigFile(source);
        QVERIFY(settled());
        answers.Press(QMessageBox::Save);
        answers.Choose(QString());  // the save dialog cancelled
        viewModel->ImportConfigFile(source);
        QVERIFY(settled());
        QCOMPARE(Manager().GetProtocolCount(), 1);
        QVERIFY(Manager().NameExists("Kept"));

        const QString exported = File("saved.txt");
        answers.Press(QMessageBox::Save);
        answers.Choose(exported);
        viewModel->ImportConfigFile(source);
        QVERIFY(settled());
        QCOMPARE(Manager().Instances().keys(), QStringList({"Imported"}));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->GetProtocolTags("Imported"), QStringList({"v"}));
        QVERIFY(QJsonDocument::fromJson(ReadAll(exported)).object().contains("Kept"));

        answers.Press(QMessageBox::Discard);
        viewModel->ImportConfigFile(source);
        QVERIFY(settled());
        QCOMPARE(Manager().Instances().keys(), QStringList({"Imported"}));
    }

    void ExportIsOwnerOnlyAndFailuresAreSaid()
    {
        Add(Fake("One", {"a"}));
        Add(Fake("Two", {}));
        const QString path = File("export.txt");
        QVERIFY(viewModel->ExportConfigToPath(path));
        const QByteArray text = ReadAll(path);
        QCOMPARE(QJsonDocument::fromJson(text).object().keys(), QStringList({"One", "Two"}));
        QVERIFY(text.contains("\n    \""));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        const QString unwritable = File("missing/export.txt");
        QVERIFY(!viewModel->ExportConfigToPath(unwritable));
        QTRY_COMPARE(answers.said.size(), 1);
        QVERIFY2(answers.said.first().startsWith("Export | Could not write " + unwritable + ": "),
                 qPrintable(answers.said.first()));
    }

    void SignOutGoesOnlyWhenTheProtocolsMayGo()
    {
        Add(Fake("Kept", {"t"}));
        viewModel->SyncProtocolModelFromRuntime();
        QSignalSpy signedOut(viewModel.get(), &ViewModel::signOutUser);
        ModalAnswers answers;
        answers.CloseBox();
        viewModel->logUserOut();
        QTRY_COMPARE(answers.Pending(), 0);
        QTRY_VERIFY(!viewModel->MessageBox().isVisible());
        QCOMPARE(signedOut.size(), 0);
        QVERIFY(Manager().NameExists("Kept"));
        QCOMPARE(model->rowCount(), 1);

        answers.Press(QMessageBox::Discard);
        viewModel->logUserOut();
        QTRY_COMPARE(signedOut.size(), 1);
        QCOMPARE(Manager().GetProtocolCount(), 0);
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!viewModel->Runtime().HasActiveSession());
    }

    void MessagesWhileHiddenOrBusyAnswerNothing()
    {
        QJSEngine engine;
        engine.evaluate("var confirmed = 0; var closed = 0");
        const QJSValue confirm = engine.evaluate("(function () { ++confirmed })");
        const QJSValue close = engine.evaluate("(function () { ++closed })");
        const auto count = [&](const char* name) { return engine.globalObject().property(name).toInt(); };
        // A box not shown answers after its caller returned, in the order
        // asked: once a notice asked after the question has its answer, the
        // question has had its own.
        const auto askedBeforeAnswered = [&] {
            const int before = count("closed");
            viewModel->showMessage("Marker", "", "", close);
            return QTest::qWaitFor([&] { return count("closed") == before + 1; });
        };

        viewModel->visibilityChanged(QWindow::Hidden);
        QVERIFY(!viewModel->ShowCustomMessage("Logs", "Could not delete all logs."));
        viewModel->askConfirmation("Delete all logs", "Sure?", confirm);
        QVERIFY(!viewModel->MessageBox().isVisible());
        QVERIFY(askedBeforeAnswered());
        QCOMPARE(count("confirmed"), 0);

        // A box asked for while one is open is dropped: the open one stays,
        // and a question dropped so is never answered yes, not even by the
        // open one's button.
        viewModel->visibilityChanged(QWindow::Windowed);
        QVERIFY(viewModel->ShowCustomMessage("First", "", QMessageBox::Yes | QMessageBox::No, QMessageBox::No));
        QVERIFY(!viewModel->ShowCustomMessage("Second", ""));
        viewModel->askConfirmation("Third", "Sure?", confirm);
        QCOMPARE(viewModel->MessageBox().text(), QString("First"));
        QVERIFY(askedBeforeAnswered());
        QCOMPARE(count("confirmed"), 0);
        QCOMPARE(viewModel->MessageBox().text(), QString("First"));
        viewModel->MessageBox().button(QMessageBox::Yes)->click();
        QVERIFY(!viewModel->MessageBox().isVisible());
        viewModel->visibilityChanged(QWindow::Hidden);
        QVERIFY(askedBeforeAnswered());
        QCOMPARE(count("confirmed"), 0);
    }

    void QuittingInProcessAsksNothing()
    {
        QSignalSpy quit(viewModel.get(), &ViewModel::quitApp);
        viewModel->requestQuit();
        // After the caller (the button) returned.
        QCOMPARE(quit.size(), 0);
        QTRY_COMPARE(quit.size(), 1);
    }

    void AFailedLogQueryReadsAsAnError()
    {
        ipc::Response failed;
        failed.error = {"timeout", "no answer within 10000 ms"};
        const QString line = gui::LogTextFromAnswer(failed, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
        QVERIFY2(line.startsWith("[2026-01-02 03:04:05.000] [protocol name Application] [type=APP] [LEVEL=ERROR]"),
                 qPrintable(line));
        QVERIFY(line.contains("Could not read the service's logs: no answer within 10000 ms"));
        QVERIFY(!line.contains('\n'));

        ipc::Response answered;
        answered.ok = true;
        answered.result = {{"text", ""}};
        QCOMPARE(gui::LogTextFromAnswer(answered, QDateTime::currentDateTime()), QString());
    }
};

QTEST_MAIN(ViewModelTest)
#include "view_model_test.moc"
