// Renders a report input file into the report document and its three
// renderings: report_document.json, report.html, report.txt and report.md.
//
// The input is either an analysis result, or an object holding it under
// "analysis" together with "options" {"timeZone", "signals": {tag:
// {"displayName", "unit"}}}. Command-line options override the language,
// time zone and title.

#include "ai_report_document.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

bool WriteFile(const QString& path, const QByteArray& content, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

AiReport::Options OptionsFrom(const QJsonObject& options)
{
    AiReport::Options result;
    const QString zone = options.value(QLatin1String("timeZone")).toString();
    if (!zone.isEmpty())
        result.timeZone = QTimeZone(zone.toUtf8());
    const QJsonObject signalTable = options.value(QLatin1String("signals")).toObject();
    for (auto entry = signalTable.begin(); entry != signalTable.end(); ++entry) {
        const QJsonObject info = entry.value().toObject();
        result.signalsByTag.insert(entry.key(), {info.value(QLatin1String("displayName")).toString(),
                                                 info.value(QLatin1String("unit")).toString()});
    }
    return result;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Render an analysis result into the AI report renderings."));
    parser.addHelpOption();
    const QCommandLineOption languageOption(QStringLiteral("language"), QStringLiteral("Report language."),
                                            QStringLiteral("language"), QStringLiteral("English"));
    const QCommandLineOption zoneOption(QStringLiteral("time-zone"), QStringLiteral("IANA time zone of clock texts."),
                                        QStringLiteral("zone"));
    const QCommandLineOption titleOption(QStringLiteral("title"), QStringLiteral("Report title."), QStringLiteral("title"));
    parser.addOptions({languageOption, zoneOption, titleOption});
    parser.addPositionalArgument(QStringLiteral("input"), QStringLiteral("Analysis result or report input JSON file."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("Directory for the rendered files."));
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2) {
        err << "usage: render_report [options] <input.json> <output-directory>\n";
        return 2;
    }

    QFile input(arguments.at(0));
    if (!input.open(QIODevice::ReadOnly)) {
        err << "cannot read " << arguments.at(0) << ": " << input.errorString() << '\n';
        return 1;
    }
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(input.readAll(), &parseError);
    if (!json.isObject()) {
        err << arguments.at(0) << " is not a JSON object: " << parseError.errorString() << '\n';
        return 1;
    }
    const QJsonObject root = json.object();
    const bool wrapped = root.value(QLatin1String("analysis")).isObject();
    const QJsonObject analysis = wrapped ? root.value(QLatin1String("analysis")).toObject() : root;
    AiReport::Options options = OptionsFrom(root.value(QLatin1String("options")).toObject());
    options.language = parser.value(languageOption);
    options.title = parser.value(titleOption);
    if (parser.isSet(zoneOption)) {
        options.timeZone = QTimeZone(parser.value(zoneOption).toUtf8());
        if (!options.timeZone.isValid()) {
            err << "unknown time zone " << parser.value(zoneOption) << '\n';
            return 2;
        }
    }

    const QJsonObject document = AiReport::BuildDocument(analysis, options);
    const QDir output(arguments.at(1));
    if (!QDir().mkpath(output.path())) {
        err << "cannot create " << output.path() << '\n';
        return 1;
    }
    QString error;
    const bool written =
        WriteFile(output.filePath(QStringLiteral("report_document.json")), QJsonDocument(document).toJson(), &error)
        && WriteFile(output.filePath(QStringLiteral("report.html")), AiReport::RenderHtml(document, {}, {}).toUtf8(), &error)
        && WriteFile(output.filePath(QStringLiteral("report.txt")), AiReport::RenderPlainText(document, {}).toUtf8(), &error)
        && WriteFile(output.filePath(QStringLiteral("report.md")), AiReport::RenderMarkdown(document).toUtf8(), &error);
    if (!written) {
        err << error << '\n';
        return 1;
    }
    return 0;
}
