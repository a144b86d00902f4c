// What a guarded field pastes from data the program holds itself (offscreen: no other program
// answers): text copied from another field, the addresses of copied files and links one a line as
// Qt's own paste gave them, and nothing, the field's text kept, for data without either.
#include "ui/kit/PasteGuarded.h"

#include "support/QtPrinters.h"

#include <QClipboard>
#include <QGuiApplication>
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
