// The encoder that keeps each entry's text against Qt's own writing of the
// whole document, byte for byte, through a run of documents that share,
// change, add and drop entries.
#include "configuration_encoder.h"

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

}  // namespace
