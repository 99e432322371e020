// A throw-away PostgreSQL or MariaDB server for tests in other languages:
// "kv_sql_server PostgreSQL|MariaDB" starts one, prints "port N", then
// takes commands a line each on its input: "freeze" stops the server's
// processes (SIGSTOP, a server that takes connections and never answers),
// "thaw" resumes them; "database" makes a new database the test user owns
// and prints "database NAME"; "run NAME SQL" runs SQL in that database as
// the administrator and prints its rows, then "end". The server goes when
// the input ends.
#include "sql_test_server.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString kind = app.arguments().value(1);
    SqlTestServer server(kind == SqlTestServer::DbType(SqlTestServer::Kind::MariaDb) ? SqlTestServer::Kind::MariaDb
                                                                                       : SqlTestServer::Kind::PostgreSql);
    QString error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(kind), qPrintable(error));
        return 1;
    }
    std::printf("port %u\n", server.Port());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        const QString command = QString::fromStdString(line);
        if (line == "freeze" || line == "thaw") {
            server.Freeze(line == "freeze");
            std::printf("%s\n", line.c_str());
        } else if (line == "database") {
            std::printf("database %s\n", qPrintable(server.CreateDatabase()));
        } else if (command.startsWith(QLatin1String("run "))) {
            const QString database = command.section(QLatin1Char(' '), 1, 1);
            const QString sql = command.section(QLatin1Char(' '), 2);
            std::printf("%s\nend\n", qPrintable(server.Run(database, sql)));
        }
        std::fflush(stdout);
    }
    server.Freeze(false);
    return 0;
}
