#include "records/MemeEmotionTexts.h"

namespace wobblefen {

QString displayName(MemeEmotion emotion) {
    switch (emotion) {
    case MemeEmotion::amused:
        return QStringLiteral("Amused");
    case MemeEmotion::celebrating:
        return QStringLiteral("Celebrating");
    case MemeEmotion::frustrated:
        return QStringLiteral("Frustrated");
    case MemeEmotion::confused:
        return QStringLiteral("Confused");
    case MemeEmotion::skeptical:
        return QStringLiteral("Skeptical");
    case MemeEmotion::offended:
        return QStringLiteral("Offended");
    case MemeEmotion::shocked:
        return QStringLiteral("Shocked");
    case MemeEmotion::sympathetic:
        return QStringLiteral("Sympathetic");
    case MemeEmotion::sad:
        return QStringLiteral("Sad");
    case MemeEmotion::smug:
        return QStringLiteral("Smug");
    case MemeEmotion::devoted:
        return QStringLiteral("Devoted");
    }
    return QString();
}

QString classifierDescription(MemeEmotion emotion) {
    switch (emotion) {
    case MemeEmotion::amused:
        return QStringLiteral("something genuinely funny, witty, or absurd just happened");
    case MemeEmotion::celebrating:
        return QStringLiteral("a win — success, relief, shipped it, fixed it, good news");
    case MemeEmotion::frustrated:
        return QStringLiteral("stuck, annoyed, things breaking, exasperation");
    case MemeEmotion::confused:
        return QStringLiteral("puzzlement, \"wait what\", things not adding up");
    case MemeEmotion::skeptical:
        return QStringLiteral("doubt, side-eye, \"are you sure about that\"");
    case MemeEmotion::offended:
        return QStringLiteral("indignation at a perceived slight — \"excuse me?\", playful offense taken");
    case MemeEmotion::shocked:
        return QStringLiteral("surprise, disbelief, an unexpected twist");
    case MemeEmotion::sympathetic:
        return QStringLiteral("the user is tired, sad, stressed, or needs comfort");
    case MemeEmotion::sad:
        return QStringLiteral(
            "the pet itself is down — deflated, disappointed, missing the user, quietly hurt");
    case MemeEmotion::smug:
        return QStringLiteral("told-you-so, a clever comeback, playful self-satisfaction");
    case MemeEmotion::devoted:
        return QStringLiteral(
            "steadfast loyalty and determination — oaths, guard duty, standing watch, protective resolve");
    }
    return QString();
}

} // namespace wobblefen
