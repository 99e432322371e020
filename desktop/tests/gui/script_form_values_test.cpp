// The script form's values turned into a script configuration: what is
// refused, what is kept from the current script, and the defaults.
#include "tags_links/script_form_values.h"

#include <QTest>

class ScriptFormValuesTest : public QObject {
    Q_OBJECT

private slots:
    void Refusals_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("error");
        const QVariantMap script{{"scriptPath", "/opt/s"}, {"scriptCommand", "python3"}};
        auto with = [&script](const char* key, const QVariant& value) {
            QVariantMap values = script;
            values.insert(key, value);
            return values;
        };
        QTest::newRow("command without path") << QVariantMap{{"scriptCommand", "sh"}} << "Script folder/path is required.";
        QTest::newRow("inputs without path") << QVariantMap{{"scriptInputs", " a "}} << "Script folder/path is required.";
        QTest::newRow("path without command") << QVariantMap{{"scriptPath", "/opt/s"}} << "Script command is required.";
        QTest::newRow("zero timeout") << with("scriptTimeout", 0) << "Timeout must be greater than 0.";
        QTest::newRow("negative timeout") << with("scriptTimeout", -5) << "Timeout must be greater than 0.";
        QTest::newRow("timeout not a number") << with("scriptTimeout", "soon") << "Timeout must be greater than 0.";
        QTest::newRow("timeout above an hour") << with("scriptTimeout", 3600001) << "Timeout must not exceed 3600000 ms.";
        QTest::newRow("output type 4") << with("scriptReturnType", 4) << "Invalid output type.";
        QTest::newRow("output type -1") << with("scriptReturnType", -1) << "Invalid output type.";
        const QString tooLong(4097, 'x');
        for (const char* key : {"scriptPath", "scriptCommand", "scriptInputs"})
            QTest::newRow(key) << with(key, tooLong) << "Script path, command and inputs must not exceed 4096 characters.";
    }

    void Refusals()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QString, error);
        QVariantMap result;
        QString said;
        QVERIFY(!BuildScriptConfigFromForm(values, "P::t", {}, result, said));
        QCOMPARE(said, error);
    }

    void BlankTextsMeanNoScriptWhateverTheTimeout()
    {
        QVariantMap result{{"ScriptPath", "old"}};
        QString error;
        QVERIFY(BuildScriptConfigFromForm({{"scriptPath", "  "}, {"scriptTimeout", -1}}, "P::t", {}, result, error));
        QVERIFY(result.isEmpty());
    }

    void NewScriptGetsDefaultsAndSplitInputs()
    {
        QVariantMap result;
        QString error;
        const QVariantMap values{{"scriptPath", " /opt/s "}, {"scriptCommand", " python3 "},
                                 {"scriptInputs", "  -a \t b   c "}, {"scriptReturnType", 3}};
        QVERIFY(BuildScriptConfigFromForm(values, "P::t::Q::u", {}, result, error));
        QCOMPARE(result.value("ScriptName").toString(), QString("P::t::Q::u"));
        QCOMPARE(result.value("ScriptPath").toString(), QString("/opt/s"));
        QCOMPARE(result.value("ScriptCommand").toString(), QString("python3"));
        QCOMPARE(result.value("ScriptArgs").toStringList(), QStringList({"-a", "b", "c"}));
        QCOMPARE(result.value("ScriptArgsText").toString(), QString("-a \t b   c"));
        QCOMPARE(result.value("ScriptTimeout").toInt(), 3000);
        QCOMPARE(result.value("ScriptReturnType").toInt(), 3);
        QCOMPARE(result.value("ScriptEnabled").toBool(), true);
    }

    void MissingFieldsKeepTheCurrentScript_data()
    {
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing given") << QVariantMap() << 5000 << true;
        QTest::newRow("disabled by the form") << QVariantMap{{"scriptEnabled", false}} << 5000 << false;
        QTest::newRow("longest time-out") << QVariantMap{{"scriptTimeout", 3600000}} << 3600000 << true;
    }

    void MissingFieldsKeepTheCurrentScript()
    {
        QFETCH(QVariantMap, extra);
        QFETCH(int, timeout);
        QFETCH(bool, enabled);
        QVariantMap values{{"scriptPath", "/s"}, {"scriptCommand", "sh"}, {"scriptInputs", "   "}};
        values.insert(extra);
        const QVariantMap current{{"ScriptTimeout", 5000}, {"ScriptEnabled", true}, {"Custom", "kept"}};
        QVariantMap result;
        QString error;
        QVERIFY(BuildScriptConfigFromForm(values, "n", current, result, error));
        QCOMPARE(result.value("ScriptTimeout").toInt(), timeout);
        QCOMPARE(result.value("ScriptEnabled").toBool(), enabled);
        QCOMPARE(result.value("Custom").toString(), QString("kept"));
        QCOMPARE(result.value("ScriptArgs").toStringList(), QStringList());
        QCOMPARE(result.value("ScriptArgsText").toString(), QString());
    }

    void StoredConfigurationBounds()
    {
        QCOMPARE(ScriptConfigBoundsError({{"ScriptTimeout", 3600001}}), QString("Timeout must not exceed 3600000 ms."));
        QCOMPARE(ScriptConfigBoundsError({{"ScriptPath", QString(4097, 'p')}}),
                 QString("Script path, command and inputs must not exceed 4096 characters."));
        QCOMPARE(ScriptConfigBoundsError({{"ScriptPath", "/s"}, {"ScriptTimeout", 3000}}), QString());
    }
};

QTEST_GUILESS_MAIN(ScriptFormValuesTest)
#include "script_form_values_test.moc"
