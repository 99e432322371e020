#include "log_event.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
const QString kHead = QStringLiteral("[2024-05-06 07:08:09.010] [protocol name P] [type=T]");

LogEvent MakeEvent(LogEventType type)
{
    LogEvent event;
    event.type = type;
    event.time = kTime;
    event.protocol = QStringLiteral("P");
    event.protocolType = QStringLiteral("T");
    return event;
}

struct LineCase {
    const char* name;
    LogEvent event;
    QString line;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<LineCase> LineCases()
{
    auto error = [](const char* message, const char* code, const char* details) {
        LogEvent event = MakeEvent(LogEventType::Error);
        event.message = QString::fromUtf8(message);
        event.code = QString::fromUtf8(code);
        event.details = QString::fromUtf8(details);
        return event;
    };
    auto tag = [](const char* value) {
        LogEvent event = MakeEvent(LogEventType::TagValueChanged);
        event.tag = QStringLiteral("Temperature");
        event.value = QString::fromUtf8(value);
        return event;
    };
    auto status = [](const char* text) {
        LogEvent event = MakeEvent(LogEventType::ProtocolStatusChanged);
        event.status = QString::fromUtf8(text);
        return event;
    };
    LogEvent unknown = MakeEvent(static_cast<LogEventType>(7));
    unknown.message = QStringLiteral("ignored");
    LogEvent unnamed = status("Connected");
    unnamed.protocol.clear();
    LogEvent early = status("x");
    early.time = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6));
    LogEvent controls = error("m\tx", "c\x01", "d\x7f\xc2\x85");
    controls.protocol = QStringLiteral("a\rb");
    controls.protocolType = QStringLiteral("T\n");
    LogEvent longValue = tag("");
    longValue.value = QString(5000, QLatin1Char('x'));
    LogEvent longWide = tag("");
    longWide.value = QString(4097, QChar(0xe9));
    LogEvent longMessage = error("", "", "");
    longMessage.message = QString(4095, QLatin1Char('m')) + QStringLiteral("\n\n");

    return {
        {"ErrorCodeAndDetails", error("M", "C", "D"), kHead + " [LEVEL=ERROR] [ERROR] M (code=C details=D)"},
        {"ErrorOnlyCode", error("M", "C", ""), kHead + " [LEVEL=ERROR] [ERROR] M (code=C)"},
        {"ErrorOnlyDetails", error("M", "", "x"), kHead + " [LEVEL=ERROR] [ERROR] M (details=x)"},
        {"ErrorNeither", error("M", "", ""), kHead + " [LEVEL=ERROR] [ERROR] M"},
        {"ErrorAllEmpty", error("", "", ""), kHead + " [LEVEL=ERROR] [ERROR] "},
        {"TagValue", tag("21.5"), kHead + " [LEVEL=INFO] [TAG=Temperature] value=21.5"},
        {"TagEmptyValue", tag(""), kHead + " [LEVEL=INFO] [TAG=Temperature] value="},
        {"Status", status("Connected"), kHead + " [LEVEL=INFO] status=Connected"},
        {"StatusError", status("Error"), kHead + " [LEVEL=ERROR] status=Error"},
        {"StatusLowerError", status("error"), kHead + " [LEVEL=ERROR] status=error"},
        {"StatusErrors", status("Errors"), kHead + " [LEVEL=INFO] status=Errors"},
        {"StatusErrorTrailingSpace", status("Error "), kHead + " [LEVEL=INFO] status=Error "},
        {"UnknownTypeHeadOnly", unknown, kHead + " [LEVEL=INFO]"},
        {"EmptyProtocolName", unnamed,
         "[2024-05-06 07:08:09.010] [protocol name ] [type=T] [LEVEL=INFO] status=Connected"},
        {"ForgedLineStaysInTheValue", tag("1\n[2026-01-01 00:00:00.000] [protocol name P] [type=T] [LEVEL=ERROR] [ERROR] forged"),
         kHead + " [LEVEL=INFO] [TAG=Temperature] value=1\\n[2026-01-01 00:00:00.000] [protocol name P] [type=T] "
                 "[LEVEL=ERROR] [ERROR] forged"},
        {"ControlsEscapedInEveryField", controls,
         "[2024-05-06 07:08:09.010] [protocol name a\\rb] [type=T\\n] [LEVEL=ERROR] [ERROR] m\\x09x "
         "(code=c\\x01 details=d\\x7f\\x85)"},
        {"StatusLineBreaks", status("up\r\n"), kHead + " [LEVEL=INFO] status=up\\r\\n"},
        {"LongValueCut", longValue,
         kHead + " [LEVEL=INFO] [TAG=Temperature] value=" + QString(4096, QLatin1Char('x')) + "…(5000 bytes)"},
        {"LongValueCutCountsBytes", longWide,
         kHead + " [LEVEL=INFO] [TAG=Temperature] value=" + QString(4096, QChar(0xe9)) + "…(8194 bytes)"},
        {"EscapesDoNotCountTowardsTheCut", longMessage,
         kHead + " [LEVEL=ERROR] [ERROR] " + QString(4095, QLatin1Char('m')) + "\\n…(4097 bytes)"},
        {"LeadingZerosKept", early, "[2024-01-02 03:04:05.006] [protocol name P] [type=T] [LEVEL=INFO] status=x"},
    };
}

class LogLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(LogLineTest, FormatsLine)
{
    EXPECT_EQ(GetParam().event.ToLine().toStdString(), GetParam().line.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogLineTest, testing::ValuesIn(LineCases()),
                         [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// Every field of every kind of line against texts that could break a line
// apart or hide in it: each must come out as one line with the text escaped
// (or cut) in its own place.
struct FieldCase {
    const char* field;
    LogEventType type;
    QString LogEvent::*member;
    QString line;  // "@" marks where the field's text goes
};

struct HostileText {
    const char* name;
    QString text;
    QString written;
};

TEST(LogEventTest, HostileTextIsEscapedInEveryField)
{
    const QString info = QStringLiteral("[2024-05-06 07:08:09.010] [protocol name P] [type=T] [LEVEL=INFO]");
    const QString error = QStringLiteral("[2024-05-06 07:08:09.010] [protocol name P] [type=T] [LEVEL=ERROR] [ERROR] M");
    const std::vector<FieldCase> fields{
        {"protocol", LogEventType::ProtocolStatusChanged, &LogEvent::protocol,
         "[2024-05-06 07:08:09.010] [protocol name @] [type=T] [LEVEL=INFO] status=S"},
        {"protocolType", LogEventType::ProtocolStatusChanged, &LogEvent::protocolType,
         "[2024-05-06 07:08:09.010] [protocol name P] [type=@] [LEVEL=INFO] status=S"},
        {"tag", LogEventType::TagValueChanged, &LogEvent::tag, info + " [TAG=@] value=V"},
        {"value", LogEventType::TagValueChanged, &LogEvent::value, info + " [TAG=G] value=@"},
        {"status", LogEventType::ProtocolStatusChanged, &LogEvent::status, info + " status=@"},
        {"message", LogEventType::Error, &LogEvent::message,
         "[2024-05-06 07:08:09.010] [protocol name P] [type=T] [LEVEL=ERROR] [ERROR] @ (code=C details=D)"},
        {"code", LogEventType::Error, &LogEvent::code, error + " (code=@ details=D)"},
        {"details", LogEventType::Error, &LogEvent::details, error + " (code=C details=@)"},
    };
    const QString forged = QStringLiteral("[2026-01-01 00:00:00.000] [protocol name P]");
    const std::vector<HostileText> texts{
        {"CR", "a\r" + forged, "a\\r" + forged},
        {"LF", "a\n" + forged, "a\\n" + forged},
        {"CRLF", "a\r\n" + forged, "a\\r\\n" + forged},
        {"LineSeparator", "a" + QString(QChar(0x2028)) + forged, "a\\u2028" + forged},
        {"ParagraphSeparator", "a" + QString(QChar(0x2029)) + forged, "a\\u2029" + forged},
        {"NUL", QStringLiteral("a") + QChar(0) + "b", "a\\x00b"},
        {"ESC", "a\x1b[31mred", "a\\x1b[31mred"},
        {"Long", QString(10000, QLatin1Char('x')), QString(4096, QLatin1Char('x')) + "…(10000 bytes)"},
        {"LongWithBreaks", QString(9999, QLatin1Char('x')) + "\n", QString(4096, QLatin1Char('x')) + "…(10000 bytes)"},
    };
    for (const FieldCase& field : fields) {
        for (const HostileText& text : texts) {
            LogEvent event = MakeEvent(field.type);
            event.tag = QStringLiteral("G");
            event.value = QStringLiteral("V");
            event.status = QStringLiteral("S");
            event.message = QStringLiteral("M");
            event.code = QStringLiteral("C");
            event.details = QStringLiteral("D");
            event.*field.member = text.text;
            const QString line = event.ToLine();
            QString expected = field.line;
            expected.replace(QLatin1Char('@'), text.written);
            EXPECT_EQ(line.toStdString(), expected.toStdString()) << field.field << " with " << text.name;
        }
    }
}

TEST(LogEventTest, PlaceholdersInTextsAreNotExpanded)
{
    LogEvent event = MakeEvent(LogEventType::Error);
    event.protocol = QStringLiteral("%2%3");
    event.message = QStringLiteral("%1");
    EXPECT_EQ(event.ToLine(), QStringLiteral("[2024-05-06 07:08:09.010] [protocol name %2%3] [type=T] "
                                             "[LEVEL=ERROR] [ERROR] %1"));
}

TEST(LogEventTest, LevelForTypeIsErrorOnlyForErrors)
{
    EXPECT_EQ(LevelForEvent(LogEventType::Error), QStringLiteral("ERROR"));
    EXPECT_EQ(LevelForEvent(LogEventType::TagValueChanged), QStringLiteral("INFO"));
    EXPECT_EQ(LevelForEvent(LogEventType::ProtocolStatusChanged), QStringLiteral("INFO"));
    EXPECT_EQ(LevelForEvent(static_cast<LogEventType>(-1)), QStringLiteral("INFO"));
}

TEST(LogEventTest, DefaultsAndIndependentCopies)
{
    LogEvent event;
    EXPECT_EQ(event.type, LogEventType::Error);
    EXPECT_FALSE(event.time.isValid());
    EXPECT_TRUE(event.protocol.isEmpty() && event.status.isEmpty() && event.value.isEmpty());
    event.message = QStringLiteral("a");
    LogEvent copy = event;
    copy.message += QStringLiteral("b");
    EXPECT_EQ(event.message, QStringLiteral("a"));
}

}  // namespace
