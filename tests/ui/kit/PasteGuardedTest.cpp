// What a guarded field pastes from data the program holds itself (offscreen: no other program
// answers): text copied from another field, the addresses of copied files and links one a line as
// Qt's own paste gave them, and nothing, the field's text kept, for data without either.
#include "ui/kit/PasteGuarded.h"

#include "support/QtPrinters.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

using namespace wobblefen;

TEST(PasteGuardedTest, PastesTheTextOrAddressesHeldAndNothingElse) {
    PasteGuarded<QPlainTextEdit> other;
    const struct {
        const char* label;
        std::function<void()> copy;
        QString pasted;
    } cases[] = {
        {"text copied from another field",
         [&other] {
             other.setPlainText(QStringLiteral("from the other field\nline two"));
             other.selectAll();
             other.copy();
         },
         QStringLiteral("from the other field\nline two")},
        {"files and links",
         [] {
             auto* data = new QMimeData;
             data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")),
                            QUrl(QStringLiteral("https://example.com/\u00fc"))});
             QGuiApplication::clipboard()->setMimeData(data);
         },
         QStringLiteral("file:///tmp/a b.txt\nhttps://example.com/\u00fc\n")},
        {"HTML only",
         [] {
             auto* data = new QMimeData;
             data->setHtml(QStringLiteral("<b>bold</b>"));
             QGuiApplication::clipboard()->setMimeData(data);
         },
         QString()},
        {"nothing", [] { QGuiApplication::clipboard()->clear(); }, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.copy();
        PasteGuarded<QPlainTextEdit> field;
        field.setPlainText(QStringLiteral("kept "));
        field.moveCursor(QTextCursor::End);
        field.paste();
        EXPECT_EQ(field.toPlainText(), QStringLiteral("kept ") + c.pasted);
        EXPECT_EQ(field.canPaste(), !c.pasted.isEmpty());
    }
}

namespace {

QString repeated(const QString& piece, qsizetype times) {
    return piece.repeated(times);
}

const QString kFamily =
    QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                      "\xE2\x80\x8D\xF0\x9F\x91\xA6");
const QString kAcute = QStringLiteral("\u0301");

// A letter under `marks` acute accents.
QString underMarks(qsizetype marks, QChar letter = u'a') {
    return letter + kAcute.repeated(marks);
}

} // namespace

// What comes into a field is cut where its layout would cost more than the cap's worth: clusters
// past their longest lose the code points past it (counting the part already in the field), a text
// of long characters is cut by its units, each at a cluster boundary, and clusters of real text
// come in whole.
TEST(PasteGuardedTest, FitsTextByCharactersUnitsAndClusterLength) {
    const QString cap = QStringLiteral("Cut to fit: this field holds up to 250,000 characters.");
    const QString units =
        QStringLiteral("Cut to fit: this field holds up to 250,000 characters, fewer of long ones.");
    const QString cluster =
        QStringLiteral("Cut to fit: a character in this field holds up to 32 code points.");
    const QString ordinary =
        QString::fromUtf8("\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF ") + kFamily + // conjunct, family
        QString::fromUtf8("\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE"
                          "\xF3\xA0\x81\xA7\xF3\xA0\x81\xBF") + // a flag with its tag sequence
        underMarks(31) +
        u'\n' + QStringLiteral("\r\n") + QString::fromUtf8("\xEA\xB0\x80\xE1\x86\xA8");
    const struct {
        const char* label;
        QString before; // the field's text before the place
        qsizetype held; // units held besides the incoming text's place
        QString incoming;
        QString expected;
        QString note;
        qsizetype characters = -1; // held, when not one a unit
    } cases[] = {
        {"plain text", {}, 0, QStringLiteral("plain"), QStringLiteral("plain"), {}},
        {"clusters of real text", QStringLiteral("x"), 1, ordinary, ordinary, {}},
        {"a letter under 2,000,000 marks",
         {},
         0,
         underMarks(2'000'000) + u'b',
         underMarks(31) + u'b',
         cluster},
        {"300,002 code points", {}, 0, underMarks(300'000) + u'b', underMarks(31) + u'b', cluster},
        {"1,000,002 code points", {}, 0, underMarks(1'000'000) + u'b', underMarks(31) + u'b', cluster},
        {"marks only, after a letter under 20 of them", underMarks(20), 21, kAcute.repeated(40) + u'z',
         kAcute.repeated(11) + u'z', cluster},
        {"marks after a letter with its fill", QStringLiteral("x") + underMarks(31), 33, kAcute.repeated(31),
         QString(), cluster},
        {"a long cluster elsewhere in the field",
         underMarks(40) + u' ',
         42,
         underMarks(2) + u'q',
         underMarks(2) + u'q',
         {}},
        {"a cluster cut before a joiner joins the next",
         {},
         0,
         QString::fromUtf8("\xF0\x9F\x98\x80") + kAcute.repeated(30) + QChar(0x200D) + kAcute.repeated(40) +
             QString::fromUtf8("\xF0\x9F\x98\x80") + u'z',
         QString(),
         cluster},
        {"250,000 family emoji", {}, 0, kFamily.repeated(250'000), kFamily.repeated(250'000 / 11), units},
        {"120,000 letters each under 9 marks",
         {},
         0,
         underMarks(9).repeated(120'000),
         underMarks(9).repeated(25'000),
         units},
        {"one past the cap",
         {},
         0,
         QStringLiteral("a").repeated(250'001),
         QStringLiteral("a").repeated(250'000),
         cap},
        {"into a field near its cap", {}, 249'999, QStringLiteral("bc"), QStringLiteral("b"), cap},
        {"into a full field", {}, 250'000, QStringLiteral("bc"), QString(), cap},
        {"long characters into a field near its unit cap",
         {},
         249'990,
         kFamily.repeated(2),
         QString(),
         units,
         22'726},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const FittedText fitted = fitToRoom(
            c.incoming, c.before, c.held, [&c] { return c.characters < 0 ? c.held : c.characters; },
            kFieldCharacterCap);
        EXPECT_EQ(fitted.text.size(), c.expected.size());
        EXPECT_TRUE(fitted.text == c.expected) << fitted.text.left(80).toStdString();
        EXPECT_EQ(fitted.note, c.note);
    }
}

// Many pastes of a few marks each onto one letter, and text after: the letter holds its longest
// and no more, whatever the field held before.
TEST(PasteGuardedTest, RepeatedPastesDoNotGrowACluster) {
    PasteGuarded<QPlainTextEdit> field;
    field.setPlainText(QStringLiteral("start a"));
    field.moveCursor(QTextCursor::End);
    QGuiApplication::clipboard()->setText(kAcute.repeated(7));
    for (int i = 0; i < 50; ++i)
        field.paste();
    EXPECT_EQ(field.toPlainText(), QStringLiteral("start ") + underMarks(31));
    const auto* note = field.findChild<QLabel*>(QStringLiteral("cutNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(),
              QStringLiteral("Cut to fit: a character in this field holds up to 32 code points."));
    QGuiApplication::clipboard()->setText(QStringLiteral(" next") + kAcute);
    field.paste();
    EXPECT_EQ(field.toPlainText(),
              QStringLiteral("start ") + underMarks(31) + QStringLiteral(" next") + kAcute);
    QGuiApplication::clipboard()->clear();
}
