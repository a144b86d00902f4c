#include "platform/linux/CanberraSoundPlayer.h"

#include "platform/linux/SoundLibraries.h"

#include <array>
#include <utility>

namespace wobblefen {

namespace {

// The system sounds the app asks for and the freedesktop theme's events that stand in for them.
constexpr std::array kSounds{
    std::pair{"Glass", "message-new-instant"},
    std::pair{"Pop", "message"},
    std::pair{"Purr", "complete"},
};

} // namespace

CanberraSoundPlayer::~CanberraSoundPlayer() {
    if (m_context)
        canberra().ca_context_destroy(m_context);
}

std::optional<QString> CanberraSoundPlayer::eventID(const QString& name) {
    for (const auto& [sound, event] : kSounds) {
        if (name == QLatin1String(sound))
            return QString::fromLatin1(event);
    }
    return std::nullopt;
}

ca_context* CanberraSoundPlayer::context() {
    if (m_context || m_failed)
        return m_context;
    if (!CanberraLibrary::load()) {
        m_failed = true; // no libcanberra: stay silent
        return nullptr;
    }
    ca_context* made = nullptr;
    int rc = canberra().ca_context_create(&made);
    if (rc == CA_SUCCESS) {
        canberra().ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Wobblefen",
                                           CA_PROP_APPLICATION_ID, "org.wobblefen.Wobblefen", nullptr);
        rc = canberra().ca_context_open(made);
    }
    if (rc != CA_SUCCESS) {
        if (made)
            canberra().ca_context_destroy(made);
        m_failed = true; // no sound server: stay silent rather than retry on every sound
        return nullptr;
    }
    m_context = made;
    return m_context;
}

void CanberraSoundPlayer::play(const QString& name) {
    const std::optional<QString> event = eventID(name);
    if (!event)
        return;
    ca_context* c = context();
    if (!c)
        return;
    // Asynchronous; a sound missing from the theme fails quietly.
    canberra().ca_context_play(c, 0, CA_PROP_EVENT_ID, event->toUtf8().constData(), CA_PROP_EVENT_DESCRIPTION,
                               name.toUtf8().constData(), nullptr);
}

} // namespace wobblefen
