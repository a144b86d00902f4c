#include "records/VovCategory.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

struct Case {
    const char* bundleIdentifier;
    const char* title; // nullptr: no title
    VovCategory expected;
};

void expectCases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const std::optional<QString> title =
            c.title ? std::optional<QString>(QString::fromUtf8(c.title)) : std::nullopt;
        EXPECT_EQ(classify(QString::fromUtf8(c.bundleIdentifier), title), c.expected)
            << c.bundleIdentifier << " / " << (c.title ? c.title : "(no title)") << " gave "
            << enumName(classify(QString::fromUtf8(c.bundleIdentifier), title)).toStdString();
    }
}

using enum VovCategory;

TEST(VovCategory, CasesPersistAsTheirNames) {
    EXPECT_EQ(allEnumValues<VovCategory>(),
              (QList<VovCategory>{entertainment, social, development, browsing, productivity, other}));
    EXPECT_EQ(enumName(productivity), QStringLiteral("productivity"));
    EXPECT_EQ(enumFromName<VovCategory>(QStringLiteral("browsing")), browsing);
    EXPECT_FALSE(enumFromName<VovCategory>(QStringLiteral("Browsing")));
    EXPECT_FALSE(enumFromName<VovCategory>(QStringLiteral("browser")));
}

TEST(VovCategory, EveryRowOfTheTableDecides) {
    // Each pattern alone, with a title that would make a browser entertainment.
    expectCases({
        {"xcode", nullptr, development},
        {"code.visualstudio", nullptr, development},
        {"com.apple.terminal", nullptr, development},
        {"iterm", nullptr, development},
        {"sublimetext", nullptr, development},
        {"nova", nullptr, development},
        {"zed", nullptr, development},
        {"safari", "Twitch", entertainment},
        {"chrome", "TikTok", entertainment},
        {"firefox", "Netflix", entertainment},
        {"arc.", "reddit", entertainment},
        {"edge", "youtube", entertainment},
        {"brave", "YouTube", entertainment},
        {"orion", "YOUTUBE", entertainment},
        {"spotify", nullptr, entertainment},
        {"netflix", nullptr, entertainment},
        {"tv.apple", nullptr, entertainment},
        {"music.apple", nullptr, entertainment},
        {"youtube", nullptr, entertainment},
        {"vlc", nullptr, entertainment},
        {"iina", nullptr, entertainment},
        {"slack", "YouTube", social},
        {"discord", nullptr, social},
        {"messages", nullptr, social},
        {"telegram", nullptr, social},
        {"whatsapp", nullptr, social},
        {"zoom", nullptr, social},
        {"teams", nullptr, social},
        {"notes", nullptr, productivity},
        {"notion", nullptr, productivity},
        {"office", nullptr, productivity},
        {"pages", nullptr, productivity},
        {"numbers", nullptr, productivity},
        {"keynote", nullptr, productivity},
        {"obsidian", nullptr, productivity},
    });
}

TEST(VovCategory, BundleIdentifiersAndBrowserTitles) {
    expectCases({
        {"com.apple.dt.Xcode", nullptr, development},
        {"com.apple.Safari", "Lo-fi beats - YouTube", entertainment},
        {"com.apple.Safari", "Apple Developer Documentation", browsing},
        {"com.apple.Safari", "", browsing},
        {"com.apple.Safari", nullptr, browsing},
        {"com.google.Chrome", "r/cpp — REDDIT", entertainment},
        {"com.spotify.client", "YouTube", entertainment},
        {"com.apple.finder", "YouTube", other},
        {"us.zoom.xos", nullptr, social},
        {"com.apple.Notes", nullptr, productivity},
        {"com.apple.finder", nullptr, other},
        {"", "YouTube", other},
        // Patterns match anywhere, and the first matching row wins.
        {"com.example.knowledgebase", "reddit", entertainment},
        {"com.example.knowledgebase", "wiki", browsing},
        {"com.example.xcode-chrome", "YouTube", development},
        {"com.example.arcade", "YouTube", other},
        {"company.arc.browser", "YouTube", entertainment},
        {"COM.APPLE.TERMINAL", nullptr, development},
    });
}

TEST(VovCategory, LinuxApplicationIds) {
    expectCases({
        {"code", nullptr, development},
        {"code-oss", nullptr, development},
        {"com.visualstudio.code", nullptr, development},
        {"codium", nullptr, development},
        {"jetbrains-idea", nullptr, development},
        {"com.jetbrains.PyCharm-Community", nullptr, development},
        {"sublime_text", nullptr, development},
        {"org.gnome.Terminal", nullptr, development},
        {"gnome-terminal-server", nullptr, development},
        {"xfce4-terminal", nullptr, development},
        {"org.kde.konsole", nullptr, development},
        {"konsole", nullptr, development},
        {"org.gnome.Console", nullptr, development},
        {"Alacritty", nullptr, development},
        {"kitty", nullptr, development},
        {"org.wezfurlong.wezterm", nullptr, development},
        {"com.gexperts.Tilix", nullptr, development},
        {"emacs", nullptr, development},
        {"org.mozilla.firefox", "YouTube", entertainment},
        {"firefox-esr", "Bug 1234 - Bugzilla", browsing},
        {"chromium", "Twitch", entertainment},
        {"chromium-browser", "Docs", browsing},
        {"org.chromium.Chromium", nullptr, browsing},
        {"google-chrome", nullptr, browsing},
        {"microsoft-edge", "Netflix", entertainment},
        {"brave-browser", nullptr, browsing},
        {"org.gnome.Epiphany", nullptr, browsing},
        {"vivaldi-stable", "reddit", entertainment},
        {"org.videolan.VLC", nullptr, entertainment},
        {"mpv", nullptr, entertainment},
        {"org.gnome.Totem", nullptr, entertainment},
        {"org.gnome.Rhythmbox3", nullptr, entertainment},
        {"org.telegram.desktop", nullptr, social},
        {"com.discordapp.Discord", nullptr, social},
        {"signal", nullptr, social},
        {"im.riot.Riot", nullptr, social},
        {"teams-for-linux", nullptr, social},
        {"libreoffice-writer", nullptr, productivity},
        {"soffice", nullptr, productivity},
        {"org.onlyoffice.desktopeditors", nullptr, productivity},
        {"md.obsidian.Obsidian", nullptr, productivity},
        {"org.gnome.Nautilus", "YouTube", other},
        {"org.gnome.Calculator", nullptr, other},
    });
}

} // namespace
