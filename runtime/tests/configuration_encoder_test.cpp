// The encoder that keeps each entry's text against Qt's own writing of the
// whole document, byte for byte, through a run of documents that share,
// change, add and drop entries.
#include "configuration_encoder.h"
#include "random_json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

QJsonObject Parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(ConfigurationEncoder, WritesWhatTheWholeDocumentWritesAsEntriesComeAndGo)
{
    struct Step {
        const char* change;
        std::function<void(QJsonObject&)> apply;
    };
    const Step steps[] = {
        {"none", [](QJsonObject&) {}},
        {"the first entry",
         [](QJsonObject& p) { p.insert("A", Parse(R"({"Id": "a", "CustomData": {"Port": 2.5, "On": false}})")); }},
        {"an entry added last", [](QJsonObject& p) { p.insert("z", Parse(R"({"Tags": [{"Name": "t", "Links": []}]})")); }},
        {"an entry added first", [](QJsonObject& p) { p.insert("0", Parse(R"({})")); }},
        {"names that need escapes",
         [](QJsonObject& p) {
             p.insert(QString::fromUtf8("quote\" back\\ tab\t line\n ü \u2028"), Parse(R"({"CustomData": {"": null}})"));
         }},
        {"an entry dropped", [](QJsonObject& p) { p.remove("A"); }},
        {"text with line breaks and unicode",
         [](QJsonObject& p) {
             p.insert("z", Parse(R"({"CustomData": {"Note": "one\ntwo \u00e9 \ud83d\ude00", "Big": 12345678901234}}})"));
         }},
        {"every entry but one dropped", [](QJsonObject& p) { p = QJsonObject{{"0", p.value("0")}}; }},
        {"no entry left", [](QJsonObject& p) { p = {}; }},
        {"entries again after none",
         [](QJsonObject& p) { p = Parse(R"({"B": {"Tags": [[], {}, [[{}]]], "Id": ""}, "C": []})"); }},
        {"entries that are no objects", [](QJsonObject& p) { p = Parse(R"({"B": null, "C": 3, "D": "d"})"); }},
        {"the same entries again", [](QJsonObject&) {}},
    };
    runtime::ConfigurationEncoder encoder;
    runtime::ConfigurationDocument document;
    document.revision = 7;
    document.savedAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    document.protocols = Parse(R"({"A": {"Id": "a", "Tags": [{"Name": "x", "CustomData": {}}]},
                                   "B": {"Id": "b", "CustomData": {"List": [1, "two", {"three": [3.25]}]}}})");
    for (const Step& step : steps) {
        step.apply(document.protocols);
        ++document.revision;
        EXPECT_EQ(encoder.Encode(document), runtime::EncodeConfiguration(document))
            << "after a change of " << step.change;
    }
}

// A protocol as the report settings leave it: many report configurations of
// many items each, and many tags.
QJsonObject ReportingProtocol()
{
    QJsonArray tags;
    QJsonArray items;
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("tag%1").arg(i, 3, 10, QLatin1Char('0'));
        tags.append(QJsonObject{{"Name", name}, {"CustomData", QJsonObject{{"Address", i}}}, {"Links", QJsonArray()}});
        items.append(QJsonObject{{"tag", name}, {"enabled", i % 2 == 0}, {"observation", "note"}});
    }
    QJsonArray configs;
    for (int i = 0; i < 40; ++i)
        configs.append(QJsonObject{{"reportName", QStringLiteral("report %1").arg(i)}, {"pastDataDays", 7},
                                   {"reportItems", items}});
    return {{"Id", "r"}, {"Type", "SQL Database"}, {"Tags", tags},
            {"CustomData", QJsonObject{{"AiReportConfigs", configs}, {"AiReportItems", items}}}};
}

// Applies change to the value at path (member names, and element indexes
// as numbers) inside the protocol map.
void ChangeAt(QJsonObject& protocols, const QStringList& path, const std::function<void(QJsonValue&)>& change)
{
    const std::function<void(QJsonValue&, qsizetype)> descend = [&](QJsonValue& value, qsizetype level) {
        if (level == path.size()) {
            change(value);
        } else if (value.isArray()) {
            QJsonArray array = value.toArray();
            QJsonValue element = array.at(path.at(level).toInt());
            descend(element, level + 1);
            array[path.at(level).toInt()] = element;
            value = array;
        } else {
            QJsonObject object = value.toObject();
            QJsonValue member = object.value(path.at(level));
            descend(member, level + 1);
            object.insert(path.at(level), member);
            value = object;
        }
    };
    QJsonValue root = protocols;
    descend(root, 0);
    protocols = root.toObject();
}

// The document written from the last one's text equals Qt's writing of it
// whole, and an edit inside a large entry is written at the cost of what it
// changed: the rest of the entry is copied.
TEST(ConfigurationEncoder, WritesOnlyWhatAnEditChanged)
{
    const QStringList configs{"big", "CustomData", "AiReportConfigs"};
    const QStringList tags{"big", "Tags"};
    const auto set = [](const QString& key, const QJsonValue& to) {
        return [key, to](QJsonValue& value) {
            QJsonObject object = value.toObject();
            object.insert(key, to);
            value = object;
        };
    };
    const auto arrayEdit = [](const std::function<void(QJsonArray&)>& edit) {
        return [edit](QJsonValue& value) {
            QJsonArray array = value.toArray();
            edit(array);
            value = array;
        };
    };
    const struct {
        const char* what;
        QStringList path;
        std::function<void(QJsonValue&)> change;
    } edits[] = {
        {"one report's number", configs + QStringList{"7"}, set("pastDataDays", 30)},
        {"one item deep in one report", configs + QStringList{"3", "reportItems", "150"}, set("enabled", true)},
        {"a report added in the middle", configs,
         arrayEdit([](QJsonArray& a) { a.insert(20, QJsonObject{{"reportName", "new"}, {"reportItems", QJsonArray()}}); })},
        {"a report dropped", configs, arrayEdit([](QJsonArray& a) { a.removeAt(5); })},
        {"two reports swapped", configs, arrayEdit([](QJsonArray& a) {
             const QJsonValue tenth = a.at(10);
             a[10] = a.at(30);
             a[30] = tenth;
         })},
        {"the last report dropped and one added first", configs,
         arrayEdit([](QJsonArray& a) {
             a.removeLast();
             a.prepend(QJsonObject{{"reportName", "first"}});
         })},
        {"a tag added", tags, arrayEdit([](QJsonArray& a) { a.insert(100, QJsonObject{{"Name", "tag099b"}}); })},
        {"a tag renamed with escapes and unicode", tags + QStringList{"42"},
         set("Name", QString::fromUtf8("t\"\\\n\x01 \u00e9 \U0001F600"))},
        {"a tag's numbers", tags + QStringList{"43", "CustomData"}, set("Scale", 0.1 + 0.2)},
        {"a tag's large integer", tags + QStringList{"43", "CustomData"}, set("Count", qint64(1) << 62)},
        {"a new setting with a unicode name", {"big", "CustomData"}, set(QString::fromUtf8("\u00fcber"), "x")},
        {"a setting's array turned object", {"big", "CustomData"}, set("AiReportItems", QJsonObject{{"a", 1}})},
        {"nothing", {"big"}, [](QJsonValue&) {}},
    };
    runtime::ConfigurationEncoder encoder;
    runtime::ConfigurationDocument document;
    document.savedAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    document.protocols = QJsonObject{{"big", ReportingProtocol()}, {"small", Parse(R"({"Type": "Modbus"})")}};
    const QByteArray first = encoder.Encode(document);
    ASSERT_EQ(first, runtime::EncodeConfiguration(document));
    for (const auto& edit : edits) {
        ChangeAt(document.protocols, edit.path, edit.change);
        ++document.revision;
        const QByteArray text = encoder.Encode(document);
        EXPECT_EQ(text, runtime::EncodeConfiguration(document)) << "after " << edit.what;
        // A report with its items is a fortieth of the text.
        EXPECT_LT(encoder.LastWrittenBytes(), text.size() / 20) << "after " << edit.what;
    }
}

// Random edits of random documents, each document written from the text of
// the one before it and compared with Qt's writing of it whole.
TEST(ConfigurationEncoder, RandomEditsWriteWhatTheWholeDocumentWrites)
{
    RandomJson random(4);
    runtime::ConfigurationEncoder encoder;
    for (int document = 0; document < 20; ++document) {
        runtime::ConfigurationDocument written;
        QJsonObject protocols;
        for (int entry = 0; entry < 4; ++entry)
            protocols.insert(QStringLiteral("p%1").arg(entry), random.Value(5));
        QJsonValue map = protocols;
        for (int round = 0; round < 40; ++round) {
            for (int edits = 1 + random.Pick(3); edits > 0; --edits)
                random.Edit(map);
            written.protocols = map.toObject();
            ++written.revision;
            ASSERT_EQ(encoder.Encode(written), runtime::EncodeConfiguration(written))
                << "document " << document << " round " << round << ": "
                << QJsonDocument(written.protocols).toJson(QJsonDocument::Compact).toStdString();
        }
    }
}

}  // namespace
