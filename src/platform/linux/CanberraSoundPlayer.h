#pragma once

#include "platform/SoundPlayer.h"

#include <QString>

#include <optional>

struct ca_context;

namespace wobblefen {

// Event sounds of the freedesktop sound theme through libcanberra, which plays them on its own
// thread. The one context is opened on first use; a context that cannot be opened, or a name
// outside the table, plays nothing.
class CanberraSoundPlayer final : public SoundPlayer {
public:
    CanberraSoundPlayer() = default;
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    // The theme's event id for a system sound name; nothing for a name outside the table.
    static std::optional<QString> eventID(const QString& name);

    void play(const QString& name) override;

private:
    ca_context* context();

    ca_context* m_context = nullptr;
    bool m_failed = false;
};

} // namespace wobblefen
