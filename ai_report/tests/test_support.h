#pragma once

#include "builder.h"
#include "report_options.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace AiReportTest {

// Parses a JSON object written in a test; a typo fails the test at once.
inline QJsonObject Parse(const char* text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(error.errorString()) << " in " << text;
    return document.object();
}

inline AiReport::Options OptionsFor(const QString& language, const QTimeZone& zone = QTimeZone::utc())
{
    AiReport::Options options;
    options.language = language;
    options.timeZone = zone;
    return options;
}

// A builder with its own copies of the analysis and the options, which the
// builder keeps by reference.
class BuilderFor {
public:
    explicit BuilderFor(const QJsonObject& analysis, AiReport::Options options = {})
        : analysis_(analysis), options_(std::move(options)), builder_(analysis_, options_)
    {
    }

    AiReport::Builder* operator->() { return &builder_; }
    AiReport::Builder& operator*() { return builder_; }

private:
    QJsonObject analysis_;
    AiReport::Options options_;
    AiReport::Builder builder_;
};

// The texts of a JSON array of strings.
inline QStringList Strings(const QJsonValue& array)
{
    QStringList texts;
    for (const QJsonValue& text : array.toArray())
        texts.append(text.toString());
    return texts;
}

// The facts recorded so far, as "source=text" lines, for compact comparisons.
inline QStringList FactLines(const AiReport::Builder& builder)
{
    QStringList lines;
    for (const QJsonValue& fact : builder.Facts())
        lines.append(fact[QLatin1String("source")].toString() + QLatin1Char('=') + fact[QLatin1String("text")].toString());
    return lines;
}

}  // namespace AiReportTest

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}
QT_END_NAMESPACE
