// Finding a listing's entries in its text: where the cut lies in answers the
// service writes, and what is refused rather than guessed at.
#include "ipc_messages.h"
#include "listing_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QByteArray Compact(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

TEST(CutProtocolsArray, LeavesTheAnswerAsItWouldReadWithAnEmptyListing)
{
    // Strings that spell brackets, quotes, keys and escapes, in the entries
    // and in the id.
    const QJsonArray protocols{
        QJsonObject{{"Name", "a"}, {"CustomData", QJsonObject{{"Note", "]}\",{\"protocols\":[\\"}}}},
        QJsonObject{{"Name", "b \"q\""}, {"Tags", QJsonArray{QJsonObject{{"Name", "[x]"}}}}},
        QJsonObject{{"Name", QString::fromUtf8("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80")}}};
    for (const QString& id : {QString("7"), QString("\"result\":{\"protocols\":[1]}"), QString("\\")}) {
        SCOPED_TRACE(id.toStdString());
        ipc::Response response;
        response.id = id;
        response.ok = true;
        response.result = {{"protocols", protocols}, {"revision", 3}};
        const QByteArray payload = QJsonDocument(ipc::ToJson(response)).toJson(QJsonDocument::Compact);
        const std::optional<ipc::CutListing> cut = ipc::CutProtocolsArray(payload);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->protocols, Compact(protocols));
        response.result["protocols"] = QJsonArray();
        EXPECT_EQ(cut->answer, QJsonDocument(ipc::ToJson(response)).toJson(QJsonDocument::Compact));

        const std::optional<QList<QByteArray>> entries = ipc::ArrayElements(cut->protocols);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), protocols.size());
        for (qsizetype i = 0; i < protocols.size(); ++i)
            EXPECT_EQ(QJsonDocument::fromJson(entries->at(i)).object(), protocols.at(i).toObject());
    }
}

TEST(CutProtocolsArray, RefusesWhatItCannotPlaceForCertain)
{
    const char* const refused[] = {
        R"({"id":"1","ok":false,"error":{"code":"x","message":"y"},"v":1})",
        R"({"id":"1","ok":true,"result":{"protocols":{"A":{}},"revision":1},"v":1})",
        R"({"id":"1","ok":true,"result":{"\u0070rotocols":[],"revision":1},"v":1})",
        R"({"id":"1","ok":true,"result":{"protocols":[1],"protocols":[2]},"v":1})",
        R"({"id":"1","ok":true,"result":{"protocols":[1],"protocols":{}},"v":1})",
        R"({"result":{"protocols":[1]},"result":{"revision":1}})",
        R"({"id":"1","ok":true,"result":{"protocols":[1]},"v":1} x)",
        R"({"id":"1","ok":true,"result":{"protocols":[{"a":"b]}]},"v":1})",
        R"({"id":"1","ok":true,"result":{"protocols":[{]}]},"v":1})",
        R"({"id":"1,"ok":true,"result":{"protocols":[]}})",
        R"([{"result":{"protocols":[]}}])",
        "",
    };
    for (const char* payload : refused)
        EXPECT_FALSE(ipc::CutProtocolsArray(payload)) << payload;
}

TEST(ArrayElements, SplitsAtTheTopLevelCommasOnly)
{
    struct Case {
        const char* text;
        std::optional<QList<QByteArray>> elements;
    };
    const Case cases[] = {
        {"[]", QList<QByteArray>{}},
        {" [ ] ", QList<QByteArray>{}},
        {R"([ 1 , "a,b" , {"x":[1,{"y":"]"}]} ,[[]],true])",
         QList<QByteArray>{"1", R"("a,b")", R"({"x":[1,{"y":"]"}]})", "[[]]", "true"}},
        {R"(["\\",  "\"]"])", QList<QByteArray>{R"("\\")", R"("\"]")"}},
        {"[1,]", std::nullopt},
        {"[,1]", std::nullopt},
        {"[1 2]", std::nullopt},
        {"[1", std::nullopt},
        {"[1]]", std::nullopt},
        {R"(["a\"])", std::nullopt},
        {"[{]}", std::nullopt},
        {"{}", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ipc::ArrayElements(c.text), c.elements) << c.text;
}

}  // namespace
