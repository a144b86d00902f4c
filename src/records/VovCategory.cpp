#include "records/VovCategory.h"

#include <QLatin1StringView>

namespace wobblefen {

namespace {

// A row either decides the category itself or marks a browser, which the window title decides.
struct CategoryRow {
    QLatin1StringView pattern;
    VovCategory category;
    bool browser = false;
};

constexpr CategoryRow fixedRow(const char* pattern, VovCategory category) {
    return {QLatin1StringView(pattern), category, false};
}

constexpr CategoryRow browserRow(const char* pattern) {
    return {QLatin1StringView(pattern), VovCategory::browsing, true};
}

using enum VovCategory;

// First matching row wins, so order matters.
constexpr CategoryRow kCategoryTable[] = {
    fixedRow("xcode", development),
    fixedRow("code.visualstudio", development),
    fixedRow("com.apple.terminal", development),
    fixedRow("iterm", development),
    fixedRow("sublimetext", development),
    fixedRow("nova", development),
    fixedRow("zed", development),
    browserRow("safari"),
    browserRow("chrome"),
    browserRow("firefox"),
    browserRow("arc."),
    browserRow("edge"),
    browserRow("brave"),
    browserRow("orion"),
    fixedRow("spotify", entertainment),
    fixedRow("netflix", entertainment),
    fixedRow("tv.apple", entertainment),
    fixedRow("music.apple", entertainment),
    fixedRow("youtube", entertainment),
    fixedRow("vlc", entertainment),
    fixedRow("iina", entertainment),
    fixedRow("slack", social),
    fixedRow("discord", social),
    fixedRow("messages", social),
    fixedRow("telegram", social),
    fixedRow("whatsapp", social),
    fixedRow("zoom", social),
    fixedRow("teams", social),
    fixedRow("notes", productivity),
    fixedRow("notion", productivity),
    fixedRow("office", productivity),
    fixedRow("pages", productivity),
    fixedRow("numbers", productivity),
    fixedRow("keynote", productivity),
    fixedRow("obsidian", productivity),

    // Linux application ids (desktop-file ids, else the lower-cased WM_CLASS) of the same kinds
    // of applications that the rows above miss. They come last so that every id matched above
    // keeps its category.
    fixedRow("code", development), // code, code-oss, com.visualstudio.code
    fixedRow("codium", development),
    fixedRow("jetbrains", development),
    fixedRow("android-studio", development),
    fixedRow("sublime", development), // sublime_text
    fixedRow("qtcreator", development),
    fixedRow("kdevelop", development),
    fixedRow("org.gnome.builder", development),
    fixedRow("geany", development),
    fixedRow("emacs", development),
    fixedRow("vim", development),      // gvim, nvim-qt
    fixedRow("terminal", development), // org.gnome.terminal, xfce4-terminal, io.elementary.terminal
    fixedRow("konsole", development),
    fixedRow("org.gnome.console", development),
    fixedRow("kgx", development),
    fixedRow("ptyxis", development),
    fixedRow("tilix", development),
    fixedRow("terminator", development),
    fixedRow("alacritty", development),
    fixedRow("kitty", development),
    fixedRow("wezterm", development),
    fixedRow("ghostty", development),
    fixedRow("xterm", development),
    fixedRow("rxvt", development),
    browserRow("chromium"),
    browserRow("epiphany"),
    browserRow("vivaldi"),
    browserRow("opera"),
    browserRow("librewolf"),
    browserRow("falkon"),
    browserRow("konqueror"),
    browserRow("qutebrowser"),
    fixedRow("mpv", entertainment),
    fixedRow("totem", entertainment),
    fixedRow("celluloid", entertainment),
    fixedRow("smplayer", entertainment),
    fixedRow("haruna", entertainment),
    fixedRow("dragonplayer", entertainment),
    fixedRow("kodi", entertainment),
    fixedRow("freetube", entertainment),
    fixedRow("rhythmbox", entertainment),
    fixedRow("lollypop", entertainment),
    fixedRow("amberol", entertainment),
    fixedRow("elisa", entertainment),
    fixedRow("strawberry", entertainment),
    fixedRow("clementine", entertainment),
    fixedRow("signal", social),
    fixedRow("element-desktop", social),
    fixedRow("im.riot", social),
    fixedRow("skype", social),
    fixedRow("mattermost", social),
    fixedRow("zulip", social),
    fixedRow("neochat", social),
    fixedRow("fractal", social),
    fixedRow("vesktop", social),
    fixedRow("abiword", productivity),
    fixedRow("gnumeric", productivity),
    fixedRow("calligra", productivity),
    fixedRow("joplin", productivity),
    fixedRow("logseq", productivity),
};

// Sites whose title marks browsing as entertainment.
constexpr QLatin1StringView kEntertainmentTitleWords[] = {
    QLatin1StringView("youtube"), QLatin1StringView("netflix"), QLatin1StringView("twitch"),
    QLatin1StringView("tiktok"),  QLatin1StringView("reddit"),
};

} // namespace

VovCategory classify(const QString& bundleIdentifier, const std::optional<QString>& windowTitle) {
    const QString id = bundleIdentifier.toLower();
    for (const CategoryRow& row : kCategoryTable) {
        if (!id.contains(row.pattern))
            continue;
        if (!row.browser)
            return row.category;
        const QString title = windowTitle.value_or(QString()).toLower();
        for (const QLatin1StringView word : kEntertainmentTitleWords) {
            if (title.contains(word))
                return VovCategory::entertainment;
        }
        return VovCategory::browsing;
    }
    return VovCategory::other;
}

} // namespace wobblefen
