#include "platform/linux/DesktopFileNames.h"
#include "platform/linux/X11Ewmh.h"
#include "platform/linux/X11FrontmostVovProvider.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wobblefen;

namespace {

void write(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

} // namespace

TEST(DesktopFileNames, LocalizedNameOfTheDesktopEntry) {
    const QByteArray entry = "# a comment\n"
                             "[Desktop Action Open]\nName=Open Window\nName[de]=Fenster\n"
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name = Text\\sEditor\n"
                             "Name[de]=Texteditor\n"
                             "Name[de_AT]=Texteditor AT\n"
                             "Name[de@euro]=Texteditor Euro\n"
                             "Name[sr@latin]=Uređivač\n"
                             "GenericName[fr]=Éditeur\n"
                             "[Desktop Action New]\nName[fr]=Nouveau\n";
    const struct {
        const char* locale;
        std::optional<QString> expected;
    } cases[] = {
        {"", QStringLiteral("Text Editor")},
        {"C.UTF-8", QStringLiteral("Text Editor")},
        {"de_DE.UTF-8", QStringLiteral("Texteditor")},
        {"de_AT.UTF-8", QStringLiteral("Texteditor AT")},
        {"de_AT.UTF-8@euro", QStringLiteral("Texteditor AT")},
        {"de_DE@euro", QStringLiteral("Texteditor Euro")},
        {"sr_RS@latin", QString::fromUtf8("Uređivač")},
        {"fr_FR.UTF-8", QStringLiteral("Text Editor")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopFileNames::readName(entry, QString::fromLatin1(c.locale)), c.expected) << c.locale;
    EXPECT_FALSE(DesktopFileNames::readName("[Desktop Entry]\nExec=x\n[Other]\nName=Other\n", QString()));
    EXPECT_FALSE(DesktopFileNames::readName(QByteArray(), QString()));
}

TEST(DesktopFileNames, OnlyPlainIdsBecomeFileNames) {
    for (const char* id : {"org.gnome.Nautilus", "firefox-esr", "code_oss", "gtk+demo", "a"})
        EXPECT_TRUE(DesktopFileNames::isDesktopId(QString::fromUtf8(id))) << id;
    for (const QString& id :
         {QString(), QStringLiteral(".hidden"), QStringLiteral("../etc/passwd"), QStringLiteral("apps/x"),
          QStringLiteral("with space"), QString::fromUtf8("café"),
          QString(QStringLiteral("x") + QChar(0) + QStringLiteral("y"))})
        EXPECT_FALSE(DesktopFileNames::isDesktopId(id)) << id.toStdString();
    EXPECT_FALSE(DesktopFileNames::isDesktopId(QString(256, u'a')));
}

TEST(DesktopFileNames, TheFirstFolderWithTheFileDecidesAndAnswersAreCached) {
    QTemporaryDir home;
    QTemporaryDir system;
    write(system.filePath(QStringLiteral("applications/org.example.A.desktop")),
          "[Desktop Entry]\nName=System A\n");
    write(home.filePath(QStringLiteral("applications/org.example.A.desktop")),
          "[Desktop Entry]\nName=Home A\n");
    write(system.filePath(QStringLiteral("applications/org.example.B.desktop")), "[Desktop Entry]\nName=B\n");
    write(system.filePath(QStringLiteral("applications/big.desktop")),
          "[Desktop Entry]\nName=Big\n" + QByteArray(DesktopFileNames::kMaxFileBytes, '#'));
    // A pipe where a desktop file should be is never opened (opening it would block).
    QDir().mkpath(home.filePath(QStringLiteral("applications")));
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(home.filePath(QStringLiteral("applications/pipe.desktop"))).constData(),
                 0600),
        0);

    DesktopFileNames names({home.path(), system.path()}, QString());
    EXPECT_EQ(names.name(QStringLiteral("org.example.A")), QStringLiteral("Home A"));
    EXPECT_EQ(names.name(QStringLiteral("org.example.B")), QStringLiteral("B"));
    EXPECT_FALSE(names.name(QStringLiteral("big")));
    EXPECT_FALSE(names.name(QStringLiteral("pipe")));
    EXPECT_FALSE(names.name(QStringLiteral("missing")));

    QFile::remove(system.filePath(QStringLiteral("applications/org.example.B.desktop")));
    EXPECT_EQ(names.name(QStringLiteral("org.example.B")), QStringLiteral("B")) << "cached per id";
}

TEST(DesktopFileNames, FlatpakIdAndPropertyText) {
    EXPECT_EQ(
        X11FrontmostVovProvider::flatpakId("[Instance]\nname=ignored\n[Application]\nname=org.gimp.GIMP\n"
                                           "runtime=runtime/org.gnome.Platform\n"),
        QStringLiteral("org.gimp.GIMP"));
    EXPECT_FALSE(X11FrontmostVovProvider::flatpakId("[Application]\nname=../../x\n"));
    EXPECT_FALSE(X11FrontmostVovProvider::flatpakId("[Runtime]\nname=org.gnome.Platform\n"));

    EXPECT_EQ(X11Ewmh::decodeText("Caf\xc3\xa9\0tail", false), QString::fromUtf8("Café"));
    EXPECT_EQ(X11Ewmh::decodeText("Caf\xe9", false), QString::fromUtf8("Caf\uFFFD"));
    EXPECT_EQ(X11Ewmh::decodeText("Caf\xe9", true), QString::fromUtf8("Café")) << "STRING is Latin-1";
    EXPECT_EQ(X11Ewmh::decodeText("Caf\xc3\xa9", true), QString::fromUtf8("Café")) << "STRING that is UTF-8";
}
