#pragma once

// The real program under Xvfb with its chat open, talking to a model service of the test's own;
// what it stored is read back from its chat history file.
#include "X11AppLaunch.h"
#include "support/TempDataDir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

namespace wobblefen::test {

// The real program with its chat open and the caret in the chat field, talking to `modelURL`.
class RealChat {
public:
    ~RealChat() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }

    // `extra` is added to its environment.
    ::testing::AssertionResult open(const QUrl& modelURL, const QProcessEnvironment& extra = {}) {
        QProcessEnvironment environment = privateHomeOnX11(m_root, {});
        for (const QString& name : extra.keys())
            environment.insert(name, extra.value(name));
        environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), modelURL.toString());
        environment.insert(QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("sk-test"));
        environment.insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("test-model"));
        m_app.setProcessEnvironment(environment);
        m_app.setWorkingDirectory(m_root.path());
        m_app.start(QStringLiteral(WOBBLEFEN_BINARY), {});
        if (!m_app.waitForStarted(5000))
            return ::testing::AssertionFailure() << "the program did not start";
        QString pet;
        if (!QTest::qWaitFor(
                [&] {
                    pet = shownWindowOf(m_app, QStringLiteral("^Rurez$"));
                    return !pet.isEmpty();
                },
                30000))
            return ::testing::AssertionFailure() << "the pet never showed";
        const QRect petFrame = frameOf(pet);
        QTest::qWait(500);
        pointer(petFrame.topLeft() + QPoint(90, 80), {QStringLiteral("click"), QStringLiteral("1")});
        if (!QTest::qWaitFor(
                [&] {
                    m_panel = shownWindowOf(m_app, QStringLiteral("^Wobblefen Chat$"));
                    return !m_panel.isEmpty() &&
                           run({QStringLiteral("xdotool"), QStringLiteral("getwindowfocus")}) == m_panel;
                },
                20000))
            return ::testing::AssertionFailure() << "the chat did not open with the focus";
        // Its frame once the opening's grow has ended.
        if (!QTest::qWaitFor(
                [&] {
                    const QRect before = frameOf(m_panel);
                    QTest::qWait(200);
                    return frameOf(m_panel) == before && before.height() > 400;
                },
                20000))
            return ::testing::AssertionFailure() << "the panel kept changing its size";
        return ::testing::AssertionSuccess();
    }

    // Ends the program as the session's end does (SIGTERM); whether it ended by itself.
    bool quit() {
        m_app.terminate();
        return m_app.waitForFinished(30000) && m_app.exitStatus() == QProcess::NormalExit;
    }
    // Sends the program `signal`; whether it then ended within 30 s, however it ended.
    bool signal(int number) {
        // No process id once it ended: kill(0, …) would signal the test's whole process group.
        if (const pid_t pid = pid_t(m_app.processId()); pid > 0)
            ::kill(pid, number);
        return waitForEnd();
    }
    // Sends the program `first`, then `again` every millisecond until it ends: a signal lands in
    // every part of its quitting, its very last steps too. Whether it ended within 30 s by itself,
    // with status 0.
    bool signalUntilEnd(int first, int again) {
        const pid_t pid = pid_t(m_app.processId());
        if (pid <= 0)
            return false;
        ::kill(pid, first);
        // Until it is reaped (the test handles no events here) its id is not anyone else's.
        QElapsedTimer waited;
        waited.start();
        while (!hasEnded(pid) && waited.elapsed() < 30000) {
            ::kill(pid, again);
            QThread::usleep(1000);
        }
        return m_app.waitForFinished(30000) && m_app.exitStatus() == QProcess::NormalExit &&
               m_app.exitCode() == 0;
    }
    // How the program ended, for a failure's message.
    QString ending() const {
        return m_app.exitStatus() == QProcess::CrashExit
                   ? QStringLiteral("killed by signal %1").arg(m_app.exitCode())
                   : QStringLiteral("status %1").arg(m_app.exitCode());
    }
    // Whether the program ended within 30 s, however it ended.
    bool waitForEnd() { return m_app.waitForFinished(30000) || m_app.state() == QProcess::NotRunning; }
    // Ends the program at once (SIGKILL), as a crash or a power cut would.
    void kill() {
        m_app.kill();
        m_app.waitForFinished(30000);
    }
    // Waits until the log holds `fragment` `count` times, reading it every millisecond or so: for a
    // test that acts within milliseconds of what the program logs.
    bool waitForLogged(const QByteArray& fragment, qsizetype count, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (log().count(fragment) < count) {
            if (waited.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(500);
        }
        return true;
    }
    // What the program wrote to its standard error so far (its log).
    QByteArray log() {
        m_log += m_app.readAllStandardError();
        return m_log;
    }
    const TempDataDir& root() const { return m_root; }

    QRect frame() const { return frameOf(m_panel); }
    const QString& panel() const { return m_panel; }
    bool isRunning() const { return m_app.state() == QProcess::Running; }

    // Types `text` into the field, which has the focus, and sends it.
    void send(const QString& text) const {
        run({QStringLiteral("xdotool"), QStringLiteral("type"), text});
        key(QStringLiteral("Return"));
    }

    // The texts of the messages of `role` in the chat history file.
    QStringList texts(const QString& role) const {
        QFile file(m_root.file(QStringLiteral("data/Wobblefen/chat.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList texts;
        for (const QJsonValue& message : QJsonDocument::fromJson(file.readAll()).array())
            if (message[QStringLiteral("role")].toString() == role)
                texts << message[QStringLiteral("text")].toString();
        return texts;
    }
    QStringList replies() const { return texts(QStringLiteral("assistant")); }
    QStringList sent() const { return texts(QStringLiteral("user")); }
    // Waits until the history file holds `count` replies; reads it only when it changed.
    bool waitForReplies(qsizetype count, int ms) const {
        const QString path = m_root.file(QStringLiteral("data/Wobblefen/chat.json"));
        QDateTime seen;
        qint64 size = -1;
        return QTest::qWaitFor(
            [&] {
                const QFileInfo info(path);
                if (info.lastModified() == seen && info.size() == size)
                    return false;
                seen = info.lastModified();
                size = info.size();
                return replies().size() >= count;
            },
            ms);
    }

    static void pointer(QPoint at, const QStringList& then = {}) {
        run(QStringList{QStringLiteral("xdotool"), QStringLiteral("mousemove"), QString::number(at.x()),
                        QString::number(at.y())} +
            then);
    }
    static void key(const QString& name) { run({QStringLiteral("xdotool"), QStringLiteral("key"), name}); }

private:
    // Whether the process `pid`, a child not reaped yet, has ended (it is a zombie).
    static bool hasEnded(pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype state = line.lastIndexOf(')') + 2;
        return state >= 2 && state < line.size() && line.at(state) == 'Z';
    }

    TempDataDir m_root;
    QProcess m_app;
    QByteArray m_log;
    QString m_panel;
};

// A full chat.json as the program writes it: 30 messages an earlier session left, questions and
// replies in turn, each "earlier <n>: " and then `body`.
inline QByteArray fullHistoryOf(const QString& body) {
    QJsonArray messages;
    QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-7200);
    for (int i = 0; i < 30; ++i) {
        at = at.addSecs(10);
        messages.append(QJsonObject{
            {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("role"), i % 2 ? QStringLiteral("assistant") : QStringLiteral("user")},
            {QStringLiteral("text"), QString(QStringLiteral("earlier %1: ").arg(i) + body)},
            {QStringLiteral("timestamp"), at.toString(Qt::ISODate)},
            {QStringLiteral("hadImage"), false}});
    }
    return QJsonDocument(messages).toJson(QJsonDocument::Compact);
}

} // namespace wobblefen::test
