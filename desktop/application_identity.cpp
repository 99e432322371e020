#include "application_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace cli {

void SetOrganisation()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("korvane.invalid"));
}

void SetApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
}

void ApplySettingsDirectory()
{
    const QString directory = qEnvironmentVariable("KORVANE_SETTINGS_DIR").trimmed();
    if (directory.isEmpty())
        return;
    QDir().mkpath(directory);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, directory);
}

}  // namespace cli
