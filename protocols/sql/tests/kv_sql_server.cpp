// A throw-away PostgreSQL or MariaDB server for tests in other languages:
// "kv_sql_server PostgreSQL|MariaDB" starts one, prints "port N", then
// takes commands a line each on its input: "freeze" stops the server's
// processes (SIGSTOP, a server that takes connections and never answers),
// "thaw" resumes them. The server goes when the input ends.
#include "sql_test_server.h"

#include <QCoreApplication>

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
        if (line == "freeze" || line == "thaw") {
            server.Freeze(line == "freeze");
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    }
    server.Freeze(false);
    return 0;
}
