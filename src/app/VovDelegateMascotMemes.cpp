// In meme mode the mascot's default and sleeping poses are the memes the user put in those slots;
// they follow the library while the mode lasts.
#include "app/VovDelegate.h"

#include "coordinator/VovCoordinator.h"
#include "core/Log.h"
#include "memes/MemeLibrary.h"
#include "records/Mascot.h"
#include "records/SettingsStore.h"
#include "ui/pet/RurezView.h"

#include <QTimer>

namespace wobblefen {

namespace {

// The library is asked again this often, so memes changed on disk show without a restart.
constexpr int kMascotMemeRefreshMs = 5000;

std::optional<RurezView::SlotMeme> slotMeme(const QMap<MemeMascotSlot, Meme>& slots, MemeMascotSlot slot) {
    const auto found = slots.constFind(slot);
    if (found == slots.constEnd())
        return std::nullopt;
    return RurezView::SlotMeme{found->id, found->animation};
}

} // namespace

void VovDelegate::startMascotMemeUpdates() {
    if (!m_coordinator)
        return;
    const auto follow = [this] {
        if (userFacingMascot(m_coordinator->settings().settings().mascot) == Mascot::meme)
            QCoro::connect(resolveMascotMemes(), this, [] {});
    };
    if (!m_mascotMemeObserver)
        m_mascotMemeObserver = connect(&m_coordinator->memeLibrary(), &MemeLibrary::didChange, this, follow);
    if (!m_mascotMemeTimer) {
        m_mascotMemeTimer = new QTimer(this);
        m_mascotMemeTimer->setInterval(kMascotMemeRefreshMs);
        m_mascotMemeTimer->setTimerType(Qt::VeryCoarseTimer);
        connect(m_mascotMemeTimer, &QTimer::timeout, this, follow);
        m_mascotMemeTimer->start();
    }
}

void VovDelegate::stopMascotMemeUpdates() {
    disconnect(m_mascotMemeObserver);
    m_mascotMemeObserver = {};
    delete m_mascotMemeTimer;
    m_mascotMemeTimer = nullptr;
}

QCoro::Task<void> VovDelegate::resolveMascotMemes() {
    if (!m_coordinator)
        co_return;
    QPointer<VovDelegate> self(this);
    QMap<MemeMascotSlot, Meme> slots;
    try {
        slots = co_await m_coordinator->memeLibrary().mascotMemes();
    } catch (const std::exception& error) {
        rurezLog(QStringLiteral("mascot memes unavailable"), QString::fromUtf8(error.what()));
        co_return;
    }
    if (!self || !m_rurez)
        co_return;
    // A slot written with the same meme changes nothing in the view, so this is cheap to repeat.
    m_rurez->setDefaultMeme(slotMeme(slots, MemeMascotSlot::default_));
    m_rurez->setSleepingMeme(slotMeme(slots, MemeMascotSlot::sleeping));
}

} // namespace wobblefen
