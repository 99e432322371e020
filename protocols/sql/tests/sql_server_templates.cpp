// Prepares (or, with "remove", deletes) the initialised data directories
// that every SQL test server of this build tree is copied from.
#include "sql_test_server.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("remove"))) {
        SqlTestServer::RemoveTemplates();
        return 0;
    }
    for (const auto kind : {SqlTestServer::Kind::PostgreSql, SqlTestServer::Kind::MariaDb}) {
        QString error;
        if (!SqlTestServer::PrepareTemplate(kind, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(SqlTestServer::DbType(kind)), qPrintable(error));
            return 1;
        }
    }
    return 0;
}
