// Two computers edit, sync and relaunch over a few data files in a seeded random order, against the
// real server behind a front that spoils answers at random, whose time of day now and then steps
// back behind the computers' (and forward again). After every step, every byte either
// computer holds live, staged or backed up, and every byte the server stores, must be a version
// some computer wrote (and one this computer wrote or the server held); a run never touches a live
// file, and a launch replaces one only by the download it staged, keeping the old bytes in a
// backup. With the front honest at the end, both computers and the server must agree.
//
// By default a short run of a fixed number of steps; to run it long by hand:
//   WOBBLEFEN_SYNC_RUN_SECONDS=1200 WOBBLEFEN_SYNC_RUN_SEED=7 account_tests --gtest_filter='SyncRandomRun.*'
// WOBBLEFEN_SYNC_RUN_STEPS bounds the steps (with SECONDS set, 0 means no bound),
// WOBBLEFEN_SYNC_RUN_FAULT_PERCENT is the share of requests the front spoils, and
// WOBBLEFEN_SYNC_RUN_TRACE=1 prints every step. A failure names its seed and step; the same seed
// runs the same steps again (the front's choices per request follow from seed and step).
#include "account/SyncService.h"
#include "core/Error.h"

#include "support/BackendServer.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/PassOn.h"
#include "support/RunTask.h"
#include "support/SeededRun.h"
#include "support/TempDataDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoroNetworkReply>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <map>
#include <random>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QStringList kNames{QStringLiteral("settings.json"), QStringLiteral("memory.json"),
                         QStringLiteral("rules.json"), QStringLiteral("chat.json")};
const QString kPending = QStringLiteral(".sync-pending");

using Version = QByteArray; // SHA-1 of the bytes

Version versionOf(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// ---- The front ---------------------------------------------------------------------------------

enum class Fault {
    pass,
    dropBeforeServer,
    dropAfterServer,
    cutClosed,
    cutWithLength,
    cutChunked,
    lengthened,
    otherBytes,
    notFound
};

struct FaultKind {
    Fault fault;
    const char* name;
    bool downloadsOnly;
};

const FaultKind kFaults[] = {
    {Fault::pass, "pass", false},
    {Fault::dropBeforeServer, "drop-before-server", false},
    {Fault::dropAfterServer, "drop-after-server", false},
    {Fault::cutClosed, "cut-close-delimited", false},
    {Fault::cutWithLength, "cut-content-length", false},
    {Fault::cutChunked, "cut-chunked", false},
    {Fault::lengthened, "lengthened", false},
    {Fault::otherBytes, "same-length-other-bytes", true},
    {Fault::notFound, "404-download", true},
};

const char* faultName(Fault f) {
    for (const FaultKind& kind : kFaults) {
        if (kind.fault == f)
            return kind.name;
    }
    return "?";
}

ScriptedResponse resetAfterHead() {
    ScriptedResponse response;
    response.drop = ScriptedResponse::Drop::reset;
    return response;
}

// Passes requests on to the server and spoils a share of the answers, each in one of the ways of
// kFaults, chosen per request by a generator the run reseeds at every step.
class FaultyFront {
public:
    FaultyFront(QString origin) : m_origin(std::move(origin)), m_dice(0) {
        m_front.setLaterHandler(
            [this](const RecordedRequest& r, std::function<void(ScriptedResponse)> answer) {
                handle(r, std::move(answer));
            });
    }

    QString baseUrl() const { return m_front.url(QStringLiteral("/v1")).toString(); }
    void startStep(quint64 seed, int percent) {
        m_dice = Dice(seed);
        m_percent = percent;
        m_stepLog.clear();
    }
    const QStringList& stepLog() const { return m_stepLog; }
    const std::map<std::string, qint64>& injected() const { return m_injected; }

private:
    void handle(const RecordedRequest& r, std::function<void(ScriptedResponse)> answer) {
        const bool download = r.method == "GET" && !r.path.endsWith("/sync/manifest");
        Fault fault = Fault::pass;
        if (m_dice.percent(m_percent)) {
            QList<Fault> fitting;
            for (const FaultKind& kind : kFaults) {
                if (kind.fault != Fault::pass && (!kind.downloadsOnly || download))
                    fitting << kind.fault;
            }
            fault = fitting[m_dice.below(fitting.size())];
        }
        const quint64 roll = m_dice.next(); // where to cut, what to add: drawn now, used later
        const QString what = QString::fromLatin1(r.method + ' ' + r.path.mid(r.path.lastIndexOf('/') + 1));
        const auto note = [this, what](Fault applied) {
            ++m_injected[faultName(applied)];
            m_stepLog << what + QStringLiteral(":") + QString::fromLatin1(faultName(applied));
        };
        if (fault == Fault::dropBeforeServer) {
            note(fault);
            answer(resetAfterHead());
            return;
        }
        if (fault == Fault::notFound) {
            note(fault);
            answer(ScriptedResponse::withBody(404, R"({"error": "No such file is stored"})",
                                              "application/json"));
            return;
        }
        passOn(m_network, m_origin, r, [fault, roll, note, answer](ScriptedResponse honest) {
            const QByteArray body = honest.steps.isEmpty() ? QByteArray() : honest.steps.first().bytes;
            ScriptedResponse spoilt = honest;
            Fault applied = fault;
            switch (fault) {
            case Fault::dropAfterServer:
                spoilt = resetAfterHead();
                break;
            case Fault::cutClosed:
            case Fault::cutWithLength:
            case Fault::cutChunked:
                if (body.isEmpty()) {
                    applied = Fault::pass; // nothing to cut
                    break;
                }
                spoilt.steps = {{body.left(qsizetype(roll % quint64(body.size())))}};
                spoilt.framing = ScriptedResponse::Framing::closeDelimited;
                if (fault == Fault::cutWithLength)
                    spoilt.header("Content-Length", QByteArray::number(body.size()));
                if (fault == Fault::cutChunked) {
                    // Closed with no last chunk, which Qt at times takes for the body's end.
                    spoilt.framing = ScriptedResponse::Framing::chunked;
                    spoilt.drop = ScriptedResponse::Drop::close;
                }
                break;
            case Fault::lengthened: {
                const qsizetype extra = 1 + qsizetype(roll % 64);
                spoilt.steps = {{body + QByteArray(extra, char('a' + (roll >> 8) % 26))}};
                const ScriptedResponse::Framing framings[] = {ScriptedResponse::Framing::contentLength,
                                                              ScriptedResponse::Framing::closeDelimited,
                                                              ScriptedResponse::Framing::chunked};
                spoilt.framing = framings[(roll >> 16) % 3];
                break;
            }
            case Fault::otherBytes: {
                if (body.isEmpty()) {
                    applied = Fault::pass; // no byte to change
                    break;
                }
                QByteArray changed = body;
                const qsizetype at = qsizetype(roll % quint64(body.size()));
                changed[at] = char(changed[at] ^ (1 + (roll >> 24) % 255));
                spoilt.steps = {{changed}};
                const ScriptedResponse::Framing framings[] = {ScriptedResponse::Framing::contentLength,
                                                              ScriptedResponse::Framing::chunked};
                spoilt.framing = framings[(roll >> 16) % 2];
                break;
            }
            default:
                break;
            }
            note(applied);
            answer(std::move(spoilt));
        });
    }

    QString m_origin;
    QNetworkAccessManager m_network;
    LoopbackHttpServer m_front;
    Dice m_dice;
    int m_percent = 0;
    QStringList m_stepLog;
    std::map<std::string, qint64> m_injected;
};

// ---- Direct looks at the server ----------------------------------------------------------------

// The body of a 200 answer, read whole.
QCoro::Task<std::optional<QByteArray>> fetch(QNetworkAccessManager* network, QUrl url, QString token) {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = network->get(request);
    co_await qCoro(reply).waitForFinished();
    std::optional<QByteArray> body;
    if (reply->error() == QNetworkReply::NoError &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
        body = reply->readAll();
    reply->deleteLater();
    co_return body;
}

// ---- One computer and what the run knows of it -------------------------------------------------

struct Machine {
    Machine(QString name, QNetworkAccessManager& network, const QString& baseUrl)
        : label(std::move(name)), m_network(network) {
        m_config.backendBaseUrl = baseUrl;
        start();
    }
    void start() { service = std::make_unique<SyncService>(dir.path(), &m_network, m_config); }

    QString label;
    TempDataDir dir;
    std::unique_ptr<SyncService> service;
    // What each live file must hold (absent: no file).
    QMap<QString, QByteArray> live;
    // Versions this computer wrote, by name.
    QHash<QString, QSet<Version>> own;
    // Every backup copy seen, and the version it held then.
    QMap<QString, Version> backups;
    int edits = 0;

private:
    QNetworkAccessManager& m_network;
    MarketConfig m_config;
};

std::optional<QByteArray> readIfThere(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// ---- The run -----------------------------------------------------------------------------------

class SyncRandomRun : public ::testing::Test {
protected:
    SyncRandomRun() {
        backend.clock().set(simNow);
        credential.accountID =
            backend.accounts().signInAccount(QStringLiteral("google"), QStringLiteral("ada"), std::nullopt);
        credential.sessionToken = backend.sessions().createSession(credential.accountID, 3650 * 86400).token;
    }

    // A name for a version in messages: who wrote it, or what it is not.
    QString describe(const std::optional<QByteArray>& bytes) const {
        if (!bytes)
            return QStringLiteral("(no file)");
        const auto found = authors.constFind(versionOf(*bytes));
        if (found != authors.cend())
            return found.value();
        return QStringLiteral("unwritten bytes (%1 bytes, starting \"%2\")")
            .arg(bytes->size())
            .arg(QString::fromLatin1(bytes->left(32).toPercentEncoding(" {}\":,#")));
    }

    QByteArray newContent(Machine& c, Dice& dice) {
        const qint64 limit = SyncService::kMaxBlobBytes;
        qint64 size = 0;
        switch (dice.below(10)) {
        case 0:
            size = dice.between(0, 24);
            break;
        case 1:
        case 2:
        case 3:
            size = dice.between(25, 4096);
            break;
        case 4:
        case 5:
            size = dice.between(4097, 256 * 1024);
            break;
        case 6:
        case 7:
            size = dice.between(256 * 1024 + 1, limit - 1);
            break;
        default:
            size = limit;
            break;
        }
        const QString author = c.label + QLatin1Char('#') + QString::number(++c.edits);
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; i += 8) {
            quint64 word = dice.next();
            for (qint64 j = i; j < std::min(size, i + 8); ++j, word >>= 8)
                bytes[j] = char('a' + (word & 15));
        }
        const QByteArray head = "{\"by\": \"" + author.toLatin1() + "\", \"pad\": \"";
        std::copy_n(head.cbegin(), std::min<qint64>(size, head.size()), bytes.begin());
        authors.insert(versionOf(bytes), author + QStringLiteral(" (%1 bytes)").arg(size));
        return bytes;
    }

    void edit(Machine& c, const QString& name, const QByteArray& bytes) {
        c.dir.write(name, bytes);
        QFile file(c.dir.file(name));
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(simNow, QFileDevice::FileModificationTime))
            problems << c.label + QStringLiteral(": could not date ") + name;
        c.live.insert(name, bytes);
        c.own[name].insert(versionOf(bytes));
        written[name].insert(versionOf(bytes));
    }

    // A run of the computer's service; the failure's text when it failed.
    std::optional<QString> sync(Machine& c) {
        backend.clock().set(simNow.addMSecs(-serverBehindMs));
        std::optional<QString> failure;
        try {
            runTask(c.service->sync(simNow, c.dir.path(), credential));
        } catch (const Error& e) {
            failure = e.description();
        }
        // A download is staged at the time of its run: the launch that applies it keeps the staged
        // file's date, as it would on a computer whose clock is the run's.
        for (const QString& name : QDir(c.dir.file(kPending)).entryList(QDir::Files | QDir::Hidden)) {
            QFile staged(c.dir.file(kPending + QLatin1Char('/') + name));
            if (QFileInfo(staged).lastModified() < start && staged.open(QIODevice::ReadWrite))
                staged.setFileTime(simNow, QFileDevice::FileModificationTime);
        }
        return failure;
    }

    // The launch step and a fresh service; checks that only staged downloads replaced live files,
    // each with the bytes it replaced kept in its backup copy. The names it replaced.
    QStringList launch(Machine& c) {
        QMap<QString, QByteArray> staged;
        for (const QString& name : kNames) {
            if (const auto bytes = readIfThere(c.dir.file(kPending + QLatin1Char('/') + name)))
                staged.insert(name, *bytes);
        }
        c.service.reset();
        SyncService::applyPendingPulls(c.dir.path(), simNow);
        c.start();
        QStringList replaced;
        for (const QString& name : kNames) {
            const std::optional<QByteArray> now = readIfThere(c.dir.file(name));
            const std::optional<QByteArray> before =
                c.live.contains(name) ? std::optional(c.live.value(name)) : std::nullopt;
            if (now == before)
                continue;
            if (!now || !staged.contains(name) || *now != staged.value(name)) {
                problems << c.label +
                                QStringLiteral(": the launch left %1 holding %2 (it held %3, staged %4)")
                                    .arg(name, describe(now), describe(before),
                                         staged.contains(name) ? describe(staged.value(name))
                                                               : QStringLiteral("nothing"));
                continue;
            }
            if (before) {
                const QString backup = SyncService::backupName(name, simNow);
                if (readIfThere(c.dir.file(backup)) != before)
                    problems << c.label +
                                    QStringLiteral(": %1 replaced without its bytes in %2").arg(name, backup);
            }
            c.live.insert(name, *now);
            replaced << name;
        }
        return replaced;
    }

    // Everything the invariant says, now. The server's copies are read straight from it.
    void check(bool backupsAgain = false) {
        const std::optional<QByteArray> listing =
            runTask(fetch(&direct, backend.url(QStringLiteral("/sync/manifest")), credential.sessionToken));
        if (!listing) {
            problems << QStringLiteral("the server's manifest could not be read");
            return;
        }
        serverCopies.clear();
        for (const SyncManifestEntry& entry : SyncManifestEntry::listFromJson(*listing)) {
            const std::optional<QByteArray> file = runTask(
                fetch(&direct, backend.url(QStringLiteral("/sync/") + entry.name), credential.sessionToken));
            if (!file || entry.size != file->size()) {
                problems << QStringLiteral("the server's copy of %1 could not be read whole").arg(entry.name);
                continue;
            }
            serverCopies.insert(entry.name, *file);
            const Version v = versionOf(*file);
            if (!written.value(entry.name).contains(v))
                problems << QStringLiteral("the server stores %1 as %2").arg(entry.name, describe(*file));
            serverHeld[entry.name].insert(v);
        }
        for (Machine* c : {&a, &b}) {
            // Held here: what this computer wrote, or a version the server held.
            const auto known = [&](const QString& name, const QByteArray& bytes) {
                const Version v = versionOf(bytes);
                return c->own.value(name).contains(v) || serverHeld.value(name).contains(v);
            };
            for (const QString& name : kNames) {
                const std::optional<QByteArray> bytes = readIfThere(c->dir.file(name));
                const std::optional<QByteArray> expected =
                    c->live.contains(name) ? std::optional(c->live.value(name)) : std::nullopt;
                if (bytes != expected)
                    problems << c->label + QStringLiteral(": live %1 holds %2, it should hold %3")
                                               .arg(name, describe(bytes), describe(expected));
                else if (bytes && !known(name, *bytes))
                    problems << c->label + QStringLiteral(": live %1 holds %2, which it neither wrote nor "
                                                          "the server held")
                                               .arg(name, describe(bytes));
            }
            const QDir pending(c->dir.file(kPending));
            for (const QString& entry : pending.entryList(QDir::Files | QDir::Hidden)) {
                const std::optional<QByteArray> bytes = readIfThere(pending.filePath(entry));
                if (!kNames.contains(entry) || !bytes || !serverHeld.value(entry).contains(versionOf(*bytes)))
                    problems << c->label + QStringLiteral(": staged %1 holds %2, which the server never held")
                                               .arg(entry, describe(bytes));
            }
            for (const QString& entry : c->dir.entries()) {
                const qsizetype mark = entry.indexOf(QStringLiteral(".sync-backup-"));
                if (mark < 0 || (c->backups.contains(entry) && !backupsAgain))
                    continue;
                const QString name = entry.left(mark) + QStringLiteral(".json");
                const std::optional<QByteArray> bytes = readIfThere(c->dir.file(entry));
                if (!bytes || !known(name, *bytes))
                    problems << c->label + QStringLiteral(": backup %1 holds %2").arg(entry, describe(bytes));
                else if (c->backups.contains(entry) && c->backups.value(entry) != versionOf(*bytes))
                    problems << c->label +
                                    QStringLiteral(": backup %1 changed to %2").arg(entry, describe(bytes));
                else
                    c->backups.insert(entry, versionOf(*bytes));
            }
        }
    }

    // What still differs between the computers and the server; empty once they agree.
    QStringList differences() {
        QStringList left;
        for (const QString& name : kNames) {
            const std::optional<QByteArray> server =
                serverCopies.contains(name) ? std::optional(serverCopies.value(name)) : std::nullopt;
            for (Machine* c : {&a, &b}) {
                const std::optional<QByteArray> here = readIfThere(c->dir.file(name));
                if (here != server)
                    left << c->label + QStringLiteral(" holds %1 as %2, the server %3")
                                           .arg(name, describe(here), describe(server));
                if (QFileInfo::exists(c->dir.file(kPending + QLatin1Char('/') + name)))
                    left << c->label + QStringLiteral(" still has %1 staged").arg(name);
            }
        }
        return left;
    }

    void advanceTime(Dice& dice) {
        // Now and then within the same second, to meet the rules that compare milliseconds.
        simNow = dice.percent(30) ? simNow.addMSecs(dice.between(1, 400))
                                  : simNow.addMSecs(dice.between(1000, 120'000));
        // Now and then the server's time of day steps back (up to three hours) or forward again.
        if (dice.percent(8))
            serverBehindMs = dice.percent(40) ? 0 : dice.between(1, 3 * 3600 * 1000);
    }

    // Ahead of the real clock by a day, so that no file the product dates itself is newer than
    // the run's own dates (see sync()).
    const QDateTime start = QDateTime::currentDateTimeUtc();
    QDateTime simNow = start.addDays(1);
    // How far the server's time of day is behind the computers'.
    qint64 serverBehindMs = 0;
    BackendServer backend;
    QNetworkAccessManager clients;
    QNetworkAccessManager direct;
    SyncCredential credential;
    FaultyFront front{[this] {
        QUrl origin(backend.baseUrl());
        origin.setPath(QString());
        return origin.toString();
    }()};
    Machine a{QStringLiteral("A"), clients, front.baseUrl()};
    Machine b{QStringLiteral("B"), clients, front.baseUrl()};

    QHash<QString, QSet<Version>> written;    // every version either computer wrote, by name
    QHash<QString, QSet<Version>> serverHeld; // every version the server was seen to store, by name
    QHash<Version, QString> authors;
    QMap<QString, QByteArray> serverCopies;
    QStringList problems;
};

TEST_F(SyncRandomRun, TwoComputersThroughAFaultyFrontHoldOnlyWrittenVersionsAndAgreeAtTheEnd) {
    const quint64 seed = quint64(setting("WOBBLEFEN_SYNC_RUN_SEED", 20261217));
    const qint64 seconds = setting("WOBBLEFEN_SYNC_RUN_SECONDS", 0);
    const qint64 steps = setting("WOBBLEFEN_SYNC_RUN_STEPS", seconds > 0 ? 0 : 240);
    const int faultPercent = int(setting("WOBBLEFEN_SYNC_RUN_FAULT_PERCENT", 30));
    const bool trace = setting("WOBBLEFEN_SYNC_RUN_TRACE", 0) != 0;
    Dice dice(seed);
    LogCapture log; // the run's log lines, which would flood the output

    struct Counts {
        qint64 steps = 0, edits = 0, syncs = 0, failedSyncs = 0, launches = 0, applied = 0;
    } counts;
    std::map<std::string, qint64> failures;
    std::deque<QString> recent; // the last steps, told with a failure
    QElapsedTimer clock;
    clock.start();
    const auto report = [&](const QString& stage) {
        QString text =
            QStringLiteral("seed %1, %2:\n  ").arg(seed).arg(stage) + problems.join(QStringLiteral("\n  "));
        text += QStringLiteral("\nlast steps:\n  ");
        for (const QString& line : recent)
            text += line + QStringLiteral("\n  ");
        return text.toStdString();
    };

    for (qint64 step = 1; (steps <= 0 || step <= steps) && (seconds <= 0 || clock.elapsed() < seconds * 1000);
         ++step) {
        advanceTime(dice);
        Machine& c = dice.percent(50) ? a : b;
        front.startStep(seed * 0x9E3779B97F4A7C15ULL + quint64(step), faultPercent);
        QString told;
        const qint64 action = dice.below(10);
        if (action < 4) {
            const QString name = kNames[dice.below(kNames.size())];
            const QByteArray bytes = newContent(c, dice);
            edit(c, name, bytes);
            ++counts.edits;
            told = QStringLiteral("edit %1 to %2").arg(name, describe(bytes));
        } else if (action < 8) {
            const std::optional<QString> failure = sync(c);
            ++counts.syncs;
            if (failure) {
                ++counts.failedSyncs;
                ++failures[failure->left(60).toStdString()];
            }
            told = QStringLiteral("sync %1 [%2]")
                       .arg(failure ? QStringLiteral("failed: ") + *failure : QStringLiteral("ok"),
                            front.stepLog().join(QStringLiteral(", ")));
        } else {
            const QStringList replaced = launch(c);
            ++counts.launches;
            counts.applied += replaced.size();
            told = QStringLiteral("launch, applied [%1]").arg(replaced.join(QStringLiteral(", ")));
        }
        const QString line = QStringLiteral("step %1 %2 (server %3 ms behind) %4: %5")
                                 .arg(step)
                                 .arg(simNow.toString(Qt::ISODateWithMs))
                                 .arg(serverBehindMs)
                                 .arg(c.label, told);
        if (trace)
            std::cout << line.toStdString() << std::endl;
        recent.push_back(line);
        if (recent.size() > 40)
            recent.pop_front();
        log.clear();
        check();
        counts.steps = step;
        if (!problems.isEmpty()) {
            ADD_FAILURE() << report(QStringLiteral("step %1").arg(step));
            break;
        }
    }

    // A quiet end: the front honest, rounds of runs and launches until nothing differs.
    QStringList left;
    if (problems.isEmpty()) {
        front.startStep(0, 0);
        for (int round = 1; round <= 4 && problems.isEmpty(); ++round) {
            for (Machine* c : {&a, &b}) {
                simNow = simNow.addSecs(60);
                if (const auto failure = sync(*c))
                    problems << c->label + QStringLiteral(": a run with the front honest failed: ") +
                                    *failure;
                check();
            }
            for (Machine* c : {&a, &b}) {
                simNow = simNow.addSecs(60);
                launch(*c);
                check();
            }
            recent.push_back(QStringLiteral("quiet round %1").arg(round));
            left = differences();
            if (left.isEmpty())
                break;
        }
        check(true);
        if (!problems.isEmpty())
            ADD_FAILURE() << report(QStringLiteral("the quiet end"));
        else if (!left.isEmpty())
            ADD_FAILURE() << "seed " << seed << ": no agreement after the quiet end:\n  "
                          << left.join(QStringLiteral("\n  ")).toStdString();
    }

    std::cout << "sync random run: seed " << seed << ", " << counts.steps << " steps in "
              << clock.elapsed() / 1000 << " s: " << counts.edits << " edits, " << counts.syncs << " syncs ("
              << counts.failedSyncs << " failed), " << counts.launches << " launches (" << counts.applied
              << " downloads applied), " << a.backups.size() + b.backups.size() << " backups\n  front:";
    for (const auto& [name, n] : front.injected())
        std::cout << ' ' << name << '=' << n;
    std::cout << "\n  failed runs:";
    for (const auto& [text, n] : failures)
        std::cout << "\n    " << n << " x " << text;
    std::cout << std::endl;
}

} // namespace
