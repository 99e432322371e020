// The checks that keep what the generator names inside the compilation
// directory, and the collection rebuilt from them.
#include "qt_resource_compiler.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

QString CleanSlashes(const QString& path)
{
    return QDir::cleanPath(QString(path).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/')));
}

bool IsQml(const QString& path)
{
    return path.endsWith(QLatin1String(".qml"), Qt::CaseInsensitive);
}

}  // namespace

bool QtResourceCompiler::IsSafeRelativePath(const QString& path)
{
    const QString cleaned = CleanSlashes(path);
    return !cleaned.isEmpty() && cleaned != QLatin1String(".") && cleaned != QLatin1String("..") &&
           !cleaned.startsWith(QLatin1String("../")) && !cleaned.contains(QLatin1String("/../")) &&
           !cleaned.startsWith(QLatin1Char('/')) && !cleaned.contains(QLatin1Char(':')) &&
           QDir::isRelativePath(cleaned);
}

QString QtResourceCompiler::SafeFileName(const QString& name, const QString& fallback)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    const QString safe = name.trimmed().replace(unsafe, QStringLiteral("_"));
    return safe.isEmpty() ? fallback : safe;
}

bool QtResourceCompiler::ResolveSafeFilePath(const QString& baseDirectory, const QString& relativePath,
                                             QString& absolutePath, QString& error) const
{
    if (!IsSafeRelativePath(relativePath)) {
        error = QtResourceCompiler::tr("Dashboard asset generator returned an unsafe file path.");
        return false;
    }
    const QString root = QDir(baseDirectory).canonicalPath().replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString candidate =
        QDir::cleanPath(QDir(root).absoluteFilePath(relativePath)).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (root.isEmpty() || !(candidate == root || candidate.startsWith(root + QLatin1Char('/')))) {
        error = QtResourceCompiler::tr("Dashboard asset path escapes the temporary directory.");
        return false;
    }
    absolutePath = candidate;
    return true;
}

bool QtResourceCompiler::BuildSafeQrcContent(const QString& qrcContent, const QString& qmlFileNameHint,
                                             QString& qmlRelativePath, QString& safeQrc, QString& error) const
{
    QString prefix;
    QString alias;
    QString qmlPath;
    bool prefixTaken = false;
    QXmlStreamReader reader(qrcContent);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("qresource") && !prefixTaken) {
            prefix = reader.attributes().value(QLatin1String("prefix")).toString();
            prefixTaken = !prefix.isEmpty();
        } else if (reader.name() == QLatin1String("file")) {
            const QString entryAlias = reader.attributes().value(QLatin1String("alias")).toString();
            const QString path = CleanSlashes(reader.readElementText());
            if (reader.hasError())
                break;
            if (!IsSafeRelativePath(path)) {
                error = QtResourceCompiler::tr("Dashboard asset generator returned an unsafe QRC file path.");
                return false;
            }
            // The page and nothing else: any other entry could pull in files
            // of this machine.
            if (!IsQml(path)) {
                error = QtResourceCompiler::tr("Dashboard asset generator returned unsupported QRC files.");
                return false;
            }
            if (!qmlPath.isEmpty()) {
                error = QtResourceCompiler::tr("Dashboard asset generator returned multiple QML files.");
                return false;
            }
            qmlPath = path;
            alias = entryAlias;
            if (!alias.isEmpty() && !IsSafeRelativePath(alias)) {
                error = QtResourceCompiler::tr("Dashboard asset generator returned an unsafe QRC alias.");
                return false;
            }
        }
    }
    if (reader.hasError()) {
        error = QtResourceCompiler::tr("Dashboard asset generator returned invalid QRC content.");
        return false;
    }
    if (qmlPath.isEmpty())
        qmlPath = SafeFileName(qmlFileNameHint, QStringLiteral("Dashboard.qml"));
    if (!IsSafeRelativePath(qmlPath) || !IsQml(qmlPath)) {
        error = QtResourceCompiler::tr("Dashboard asset generator returned an unsafe QML file name.");
        return false;
    }

    safeQrc.clear();
    QXmlStreamWriter writer(&safeQrc);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("RCC"));
    writer.writeStartElement(QStringLiteral("qresource"));
    if (!prefix.isEmpty())
        writer.writeAttribute(QStringLiteral("prefix"), prefix);
    writer.writeStartElement(QStringLiteral("file"));
    if (!alias.isEmpty())
        writer.writeAttribute(QStringLiteral("alias"), alias);
    writer.writeCharacters(qmlPath);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    qmlRelativePath = qmlPath;
    return true;
}
