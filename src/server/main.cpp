// wobblefen-server: the maker's backend for Wobblefen.
#include "core/Clock.h"
#include "core/Environment.h"
#include "core/Json.h"
#include "core/Log.h"
#include "server/WobblefenServer.h"
#include "server/admin/AdminCommands.h"
#include "server/base/ServerThread.h"
#include "server/base/WorkThreads.h"
#include "server/heap/HeapGiveBack.h"
#include "server/storage/Database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

using namespace wobblefen;
using namespace wobblefen::server;

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "wobblefen-server: %s\n", qPrintable(message));
    return 1;
}

// The write end of the pipe that carries SIGTERM and SIGINT to the event loop.
int g_signalPipe = -1;

void onStopSignal(int) {
    // A second signal takes the default action: the process ends at once.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &fallback, nullptr);
    sigaction(SIGINT, &fallback, nullptr);
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe, &byte, 1);
    errno = saved;
}

// Has the event loop hear of SIGTERM and SIGINT through `notifier`. False when it cannot.
bool catchStopSignals(QObject* parent, QSocketNotifier** notifier) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_signalPipe = ends[1];
    *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, parent);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

void endNow(int) {
    ::_exit(0);
}

// Ends the process `fromNow` later, whatever its threads are doing then, the one tearing the server
// down included: a signal needs no thread, which the system may not give.
void endProcessAfter(std::chrono::milliseconds fromNow) {
    struct sigaction action = {};
    action.sa_handler = endNow;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    const auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(qMax(fromNow, std::chrono::milliseconds(1)));
    itimerval timer = {};
    timer.it_value.tv_sec = time_t(microseconds.count() / 1000000);
    timer.it_value.tv_usec = suseconds_t(microseconds.count() % 1000000);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

int cannotStartThreads(const ThreadStartError& error) {
    return fail(QStringLiteral("cannot start its threads: ") + error.description());
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Before any other thread starts, and so before the settings are read: for as many database
        // threads as a server has by default.
        HeapGiveBack::setUpAllocator(DatabaseConfig::defaultConnections());
    } catch (const ThreadStartError& e) {
        return cannotStartThreads(e);
    }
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
            database->refuseBesideFloorKeeper();
            database->migrate();
            return runAdminCommand(positional.mid(1), *database, clock, out, err);
        } catch (const Error& e) {
            return fail(e.description());
        }
    }
    std::unique_ptr<WobblefenServer> server;
    try {
        server = std::make_unique<WobblefenServer>(config, clock);
    } catch (const ThreadStartError& e) {
        return cannotStartThreads(e);
    } catch (const Error& e) {
        return fail(e.description());
    }
    QString error;
    if (!server->start(&error))
        return fail(QStringLiteral("cannot listen: ") + error);
    // SIGTERM or SIGINT: no new connections, the requests under way finish within the grace period,
    // then the database connections close and the process exits 0. At the end of the grace period
    // the database work still under way is cut and the process ends, without waiting for any of its
    // threads: a stalled database, a database thread opening a connection to a server that stopped
    // answering (no cut reaches it), a name lookup the resolver holds.
    QSocketNotifier* stopSignal = nullptr;
    if (!catchStopSignals(&app, &stopSignal))
        return fail(QStringLiteral("cannot catch stop signals"));
    const auto graceTime = std::chrono::seconds(qMin(config.limits.shutdownGraceSeconds, 86400));
    QTimer grace;
    grace.setSingleShot(true);
    bool graceOver = false;
    QObject::connect(&grace, &QTimer::timeout, &app, [&] {
        server->cutDatabaseWork();
        graceOver = true;
        QCoreApplication::quit();
    });
    QObject::connect(server.get(), &WobblefenServer::stopped, &app, &QCoreApplication::quit);
    QObject::connect(stopSignal, &QSocketNotifier::activated, &app, [&] {
        stopSignal->setEnabled(false);
        rurezLog(QStringLiteral("stopping"));
        grace.start(graceTime);
        server->stopServing();
    });
    std::printf("backendBaseUrl for market.json: %s\n", qPrintable(server->backendBaseUrl()));
    std::fflush(stdout);
    app.exec();
    if (graceOver) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // Every connection closed within the grace; the teardown (which waits for the database threads)
    // may take what is left of it, and no more.
    if (grace.isActive())
        endProcessAfter(std::chrono::milliseconds(grace.remainingTime()));
    server.reset();
    // Work still running on another thread (stuck, or merely long) is not waited for, and neither
    // is any that Qt's pool took but could not start a thread for: the process's own teardown
    // would wait for it, or pull the libraries' state from under it.
    if (WorkThreads::runningWork() > 0 || QThreadPool::globalInstance()->activeThreadCount() > 0) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
