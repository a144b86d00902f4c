#pragma once

#include "platform/WindowStreaming.h"
#include "platform/linux/X11Ewmh.h"
#include "platform/linux/X11FrontmostVovProvider.h"

#include <memory>

namespace wobblefen {

// Window recording on X11: the windows of _NET_CLIENT_LIST, each named and identified as the
// frontmost application is; a stream grabs its window on a capture thread of its own
// ("rurez.meeting.capture", with its own display connection) and listens to the window's
// application through PulseAudio. A grab that fails (window unmapped or minimised) delivers no
// frame; without a compositor a covered window's grab shows what covers it. Listing runs on the
// GUI thread, over Qt's connection. Given no X connection it lists nothing and starts no stream.
class X11WindowStreaming final : public WindowStreaming {
public:
    explicit X11WindowStreaming(std::shared_ptr<X11Ewmh> ewmh);

    std::optional<QList<Window>> listWindows() override;
    std::optional<QString> frontmostBundleID() override;
    std::unique_ptr<Stream> startStream(quint32 windowID, QSize pixelSize, double frameInterval,
                                        Handlers handlers) override;

    // _NET_CLIENT_LIST of the root window; nothing when it cannot be read.
    static std::optional<QList<xcb_window_t>> clientList(xcb_connection_t* connection, xcb_window_t root);

private:
    std::shared_ptr<X11Ewmh> m_ewmh;
    X11FrontmostVovProvider m_applications;
};

} // namespace wobblefen
