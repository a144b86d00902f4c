#pragma once

#include "records/AssistantRole.h"
#include "records/CoachMode.h"
#include "records/CompanionPersona.h"

#include <QSet>
#include <QString>

namespace wobblefen {

// What the chat engine knows of the moment for one turn: who the companion is right now, a
// ready-worded paragraph on the user's situation, and the memory indexes always shown to the model.
// A plain value built afresh for every turn; the engine only tests the texts for emptiness.
struct SituationSnapshot {
    SituationSnapshot(CoachMode mode, QString summary, QString referenceTOC, QString chronologicalIndex,
                      QString sessionInfo, QString unfinishedIntent, QSet<AssistantRole> roles,
                      CompanionPersona persona, QString currentForm = {}, bool canvasConnected = true)
        : mode(mode), roles(std::move(roles)), persona(persona), summary(std::move(summary)),
          currentForm(std::move(currentForm)), referenceTOC(std::move(referenceTOC)),
          chronologicalIndex(std::move(chronologicalIndex)), sessionInfo(std::move(sessionInfo)),
          unfinishedIntent(std::move(unfinishedIntent)), canvasConnected(canvasConnected) {}

    // The five optional texts empty, Canvas counted as connected.
    SituationSnapshot(CoachMode mode, QString summary, QSet<AssistantRole> roles, CompanionPersona persona)
        : SituationSnapshot(mode, std::move(summary), {}, {}, {}, {}, std::move(roles), persona) {}

    CoachMode mode;
    QSet<AssistantRole> roles;
    CompanionPersona persona;
    // The current-situation paragraph.
    QString summary;
    // The mascot kind and its colour scheme, e.g. "axolotl (pink color scheme)".
    QString currentForm;
    // Reference memory's compact table of contents, one line per section.
    QString referenceTOC;
    // One line per daily and weekly summary, with its short id.
    QString chronologicalIndex;
    // One line on the active daily session.
    QString sessionInfo;
    // Intents still open from recent days, one per line.
    QString unfinishedIntent;
    bool canvasConnected = true;
};

} // namespace wobblefen
