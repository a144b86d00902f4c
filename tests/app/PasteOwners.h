#pragma once

// The other programs a paste meets on X11, one per way the program that copied can answer, and a
// running copy of one of them (tests/support/ClipboardOwner.cpp) that owns the clipboard and the
// primary selection until it is stopped.
#include "support/QtPrinters.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

namespace wobblefen::test {

struct PasteOwner {
    const char* name;      // for the test's name
    const char* behaviour; // the owner program's flag; none: nothing owns the clipboard
    bool pastesText;       // whether a paste gets its text
    bool unreadable;       // whether it offers text and never hands it over

    // Whether it quits by itself once asked: for its formats, or partway through its text.
    bool quitsWhenAsked() const {
        return behaviour && (std::string_view(behaviour) == "--quit-after-formats" ||
                             std::string_view(behaviour) == "--quit-partway");
    }
    bool neverAnswers() const { return behaviour && std::string_view(behaviour) == "--silent"; }

    friend void PrintTo(const PasteOwner& owner, std::ostream* out) { *out << owner.name; }
};

inline const PasteOwner kPasteOwners[] = {
    {"NoOwner", nullptr, false, false},
    {"OfferingNoFormat", "--no-formats", false, false},
    {"RefusingTheData", "--refuse", false, true},
    {"QuittingAfterTheFormats", "--quit-after-formats", false, true},
    {"QuittingPartway", "--quit-partway", false, true},
    {"NeverAnswering", "--silent", false, false},
    {"OfText", "--text", true, false},
};

inline std::string pasteOwnerName(const ::testing::TestParamInfo<PasteOwner>& info) {
    return info.param.name;
}

// The text every owner that offers some holds.
inline const QString kCopiedText = QStringLiteral(" and copied");

// Another program that copied, as long as this lives or until stop().
class CopyingProgram {
public:
    // Starts it (nothing for an owner without a behaviour) and waits until it owns both selections;
    // one that offers text offers `text`.
    ::testing::AssertionResult start(const PasteOwner& owner, const QString& text = kCopiedText) {
        if (!owner.behaviour)
            return ::testing::AssertionSuccess();
        m_process.start(QStringLiteral(WOBBLEFEN_CLIPBOARD_OWNER),
                        {QString::fromLatin1(owner.behaviour), text});
        if (!m_process.waitForReadyRead(10000) || m_process.readLine().trimmed() != "owned")
            return ::testing::AssertionFailure() << "the copying program did not take the clipboard: "
                                                 << m_process.readAllStandardError().toStdString();
        return ::testing::AssertionSuccess();
    }
    // Whether it has given its text `times` times in all within `ms`, while this program's events go
    // on.
    bool hasSent(int times, int ms) {
        return QTest::qWaitFor(
            [&] {
                while (m_process.canReadLine())
                    m_sent += m_process.readLine().trimmed() == "sent";
                return m_sent >= times;
            },
            ms);
    }
    // Whether it has quit by itself within `ms`: one quitting when asked has been asked.
    bool hasQuit(int ms = 5000) {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms);
    }
    // Ends it if it has not quit by itself.
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    ~CopyingProgram() { stop(); }

private:
    QProcess m_process;
    int m_sent = 0;
};

} // namespace wobblefen::test
