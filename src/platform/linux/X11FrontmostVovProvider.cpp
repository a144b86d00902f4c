#include "platform/linux/X11FrontmostVovProvider.h"

#include <QGuiApplication>
#include <QSysInfo>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace wobblefen {

namespace {

// _KDE_NET_WM_DESKTOP_FILE may carry a path or the ".desktop" suffix.
QString desktopIdOf(QString value) {
    if (const qsizetype slash = value.lastIndexOf(u'/'); slash >= 0)
        value = value.mid(slash + 1);
    if (value.endsWith(QStringLiteral(".desktop")))
        value.chop(8);
    return value;
}

} // namespace

X11FrontmostVovProvider::X11FrontmostVovProvider(std::shared_ptr<X11Ewmh> ewmh, DesktopFileNames names)
    : m_ewmh(ewmh ? std::move(ewmh) : X11Ewmh::disconnected()), m_names(std::move(names)),
      m_hostName(QSysInfo::machineHostName()) {}

std::optional<FrontmostVov> X11FrontmostVovProvider::frontmostVov() {
    const std::optional<xcb_window_t> window = m_ewmh->activeWindow();
    if (!window)
        return std::nullopt;
    return applicationOf(*window);
}

double X11FrontmostVovProvider::idleSeconds() {
    return double(m_ewmh->idleMilliseconds().value_or(0)) / 1000.0;
}

void X11FrontmostVovProvider::moveApartOnce() {
    if (!std::exchange(m_triedApart, true)) {
        if (std::shared_ptr<X11Ewmh> apart = m_ewmh->connectApart())
            m_ewmh = std::move(apart);
    }
}

bool X11FrontmostVovProvider::requestSample() {
    moveApartOnce();
    m_pending = m_ewmh->requestActiveWindowAndIdle();
    return true;
}

FrontmostVovProviding::Sample X11FrontmostVovProvider::sample() {
    moveApartOnce();
    const X11Ewmh::PendingActiveWindowAndIdle pending =
        m_pending ? *std::exchange(m_pending, std::nullopt) : m_ewmh->requestActiveWindowAndIdle();
    const auto [window, idle] = m_ewmh->takeActiveWindowAndIdle(pending);
    return {window ? applicationOf(*window) : std::nullopt, double(idle.value_or(0)) / 1000.0,
            window && isOwnWindow(*window)};
}

bool X11FrontmostVovProvider::isOwnWindow(xcb_window_t window) {
    for (QWindow* own : QGuiApplication::topLevelWindows()) {
        // Only windows that have one: winId() would make a native window for the others.
        if (own->handle() && xcb_window_t(own->winId()) == window)
            return true;
    }
    return false;
}

std::optional<FrontmostVov> X11FrontmostVovProvider::applicationOf(xcb_window_t window) {
    const std::optional<X11Ewmh::Identity> identity = m_ewmh->identity(window);
    if (!identity)
        return std::nullopt;

    std::optional<QString> desktopId;
    for (const std::optional<QString>& candidate :
         {identity->gtkApplicationId,
          identity->kdeDesktopFile ? std::optional(desktopIdOf(*identity->kdeDesktopFile)) : std::nullopt}) {
        if (candidate && DesktopFileNames::isDesktopId(*candidate)) {
            desktopId = candidate;
            break;
        }
    }
    // The process id means something only on this machine.
    if (!desktopId && identity->pid && (!identity->clientMachine || *identity->clientMachine == m_hostName))
        desktopId = flatpakIdOfProcess(*identity->pid);

    const std::optional<QString> wmClass =
        identity->wmClass && !identity->wmClass->isEmpty() ? identity->wmClass : std::nullopt;
    const QString id = desktopId ? *desktopId : wmClass ? wmClass->toLower() : QString();
    if (id.isEmpty())
        return std::nullopt;
    std::optional<QString> name = m_names.name(id);
    if (!name)
        name = wmClass;
    return FrontmostVov{name.value_or(id), id};
}

std::optional<QString> X11FrontmostVovProvider::flatpakIdOfProcess(std::uint32_t pid) const {
    if (pid == 0)
        return std::nullopt;
    // Another process's root is not ours to trust: open without blocking (a pipe of that name
    // would stall the GUI thread) and read only a regular file, and only its first 4 KiB.
    const QByteArray path = QStringLiteral("/proc/%1/root/.flatpak-info").arg(pid).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray contents;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        contents.resize(X11Ewmh::kMaxPropertyBytes);
        const ssize_t length = ::read(fd, contents.data(), contents.size());
        contents.resize(length > 0 ? length : 0);
    }
    ::close(fd);
    return flatpakId(contents);
}

std::optional<QString> X11FrontmostVovProvider::flatpakId(const QByteArray& flatpakInfo) {
    bool inApplication = false;
    for (QByteArray line : flatpakInfo.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inApplication = line == "[Application]";
            continue;
        }
        if (inApplication && line.startsWith("name=")) {
            const QString id = QString::fromUtf8(line.mid(5).trimmed());
            if (DesktopFileNames::isDesktopId(id))
                return id;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace wobblefen
