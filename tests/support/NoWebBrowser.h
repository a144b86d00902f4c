#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <optional>

namespace wobblefen::test {

// A desktop without a web browser for the life of the object: PATH is an empty folder and neither
// BROWSER nor DEFAULT_BROWSER is set, so the desktop's URL opener (QDesktopServices without a
// handler) finds nothing to launch and says it could not open the page. Restores all three.
class NoWebBrowser {
public:
    NoWebBrowser();
    ~NoWebBrowser();
    NoWebBrowser(const NoWebBrowser&) = delete;
    NoWebBrowser& operator=(const NoWebBrowser&) = delete;

private:
    struct Saved {
        const char* name;
        std::optional<QByteArray> value;
    };

    QTemporaryDir m_emptyPath;
    Saved m_saved[3] = {{"PATH", {}}, {"BROWSER", {}}, {"DEFAULT_BROWSER", {}}};
};

} // namespace wobblefen::test
