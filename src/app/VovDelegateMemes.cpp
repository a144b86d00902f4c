// The mascot's part of a meme reaction: the meme stands in for the figure for a few seconds, with
// the "Pop" sound.
#include "app/VovDelegate.h"

#include "coordinator/VovCoordinator.h"
#include "platform/SoundPlayer.h"
#include "reactions/MemeReaction.h"
#include "ui/pet/RurezView.h"

namespace wobblefen {

void VovDelegate::installMemeReactionHandler() {
    QPointer<VovDelegate> self(this);
    std::shared_ptr<SoundPlayer> sounds = m_deps.sounds;
    m_coordinator->onMemeReaction = [self, sounds](const MemeReaction& reaction) {
        if (self && self->m_rurez)
            self->m_rurez->showMeme(reaction.meme.animation, RurezView::kMemeDisplayDuration);
        sounds->play(QStringLiteral("Pop"));
    };
}

} // namespace wobblefen
