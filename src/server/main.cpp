// wobblefen-server: the maker's backend for Wobblefen.
#include "core/Clock.h"
#include "core/Json.h"
#include "records/Environment.h"
#include "server/AdminCommands.h"
#include "server/Database.h"
#include "server/WobblefenServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

using namespace wobblefen;
using namespace wobblefen::server;

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "wobblefen-server: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wobblefen-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The maker's backend for Wobblefen."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("Settings file (JSON)."),
                                          QStringLiteral("file"));
    const QCommandLineOption addressOption(QStringLiteral("address"), QStringLiteral("Address to listen on."),
                                           QStringLiteral("address"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any)."),
                                        QStringLiteral("port"));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"),
                                        QStringLiteral("Folder of the SQLite database when no other is set."),
                                        QStringLiteral("folder"));
    const QCommandLineOption publicUrlOption(QStringLiteral("public-url"),
                                             QStringLiteral("How browsers and the app reach this server."),
                                             QStringLiteral("url"));
    parser.addOptions({configOption, addressOption, portOption, dataOption, publicUrlOption});
    parser.addPositionalArgument(
        QStringLiteral("admin"),
        QStringLiteral("Moderation commands instead of serving; \"admin help\" lists them."),
        QStringLiteral("[admin <command>]"));
    // What follows "admin" belongs to the admin command.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.process(app);
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty() && positional.first() != QLatin1String("admin"))
        return fail(QStringLiteral("unknown command \"%1\"").arg(positional.first()));

    ServerConfig config;
    if (parser.isSet(configOption)) {
        QFile file(parser.value(configOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the settings file: ") + file.errorString());
        try {
            config = ServerConfig::fromJson(decodeJsonDocument(file.readAll()));
        } catch (const Error& e) {
            return fail(QStringLiteral("the settings file is not valid: ") + e.description());
        }
    }
    if (parser.isSet(addressOption) && !config.address.setAddress(parser.value(addressOption)))
        return fail(QStringLiteral("--address needs an IP address"));
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        if (!ok || port > 65535)
            return fail(QStringLiteral("--port needs a port number"));
        config.port = quint16(port);
    }
    if (parser.isSet(publicUrlOption)) {
        config.publicUrl = QUrl(parser.value(publicUrlOption), QUrl::StrictMode);
        if (!config.publicUrl.isValid() || config.publicUrl.host().isEmpty())
            return fail(QStringLiteral("--public-url needs an absolute URL"));
    }
    if (config.database.engine == DatabaseConfig::Engine::sqlite && config.database.path.isEmpty()) {
        const QString folder =
            parser.isSet(dataOption)
                ? parser.value(dataOption)
                : QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                      .filePath(QStringLiteral("wobblefen-server"));
        config.database.path = QDir(folder).filePath(QStringLiteral("wobblefen-server.sqlite"));
    }
    config.applyEnvironment(processEnvironment());

    const SystemClock clock;
    if (!positional.isEmpty()) {
        QTextStream out(stdout);
        QTextStream err(stderr);
        if (positional.size() < 2) {
            err << adminUsage();
            return 2;
        }
        if (positional[1] == QLatin1String("help")) {
            out << adminUsage();
            return 0;
        }
        try {
            const std::unique_ptr<Database> database = Database::open(config.database);
            database->migrate();
            return runAdminCommand(positional.mid(1), *database, clock, out, err);
        } catch (const Error& e) {
            return fail(e.description());
        }
    }
    std::unique_ptr<WobblefenServer> server;
    try {
        server = std::make_unique<WobblefenServer>(config, clock);
    } catch (const Error& e) {
        return fail(e.description());
    }
    QString error;
    if (!server->start(&error))
        return fail(QStringLiteral("cannot listen: ") + error);
    std::printf("backendBaseUrl for market.json: %s\n", qPrintable(server->backendBaseUrl()));
    std::fflush(stdout);
    return app.exec();
}
