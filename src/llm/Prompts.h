#pragma once

#include "records/AssistantRole.h"
#include "records/CoachMode.h"
#include "records/CompanionPersona.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace wobblefen {

class Clock;
struct AccountabilityRule;

// Every text the app sends to a language model. Builders are pure: they test their text arguments
// for emptiness without trimming and put fixed placeholders in place of empty ones.
namespace Prompts {

// ---- Chat turn -------------------------------------------------------------------------------

// What the system prompt of a chat turn is made of.
struct MainAssistantInputs {
    // The resident memory.
    QString memory;
    // The current-situation paragraph.
    QString situation;
    CoachMode mode = CoachMode::openEnded;
    // The conversation carries an image.
    bool hasImage = false;
    QString referenceTOC;
    QString chronologicalIndex;
    QString sessionInfo;
    QString unfinishedIntent;
    // Retrieval tools are offered, natively or through the fenced protocol.
    bool toolsAvailable = false;
    bool nativeTools = true;
    QSet<AssistantRole> roles;
    CompanionPersona persona = CompanionPersona::classic;
    QString currentForm;
    bool canvasConnected = true;
};

// The system prompt of a chat turn. The date-time line is read from `clock`: the user's local time
// with its UTC offset and zone, so that times the model writes land at the hour the user meant.
QString mainAssistant(const MainAssistantInputs& inputs, const Clock& clock);

// The fenced retrieval protocol, for requests without native tools.
QString toolInstructions(bool includeAccountabilityTools);
// The retrieval guidance for requests with native tools.
QString nativeToolInstructions();
// The fenced action-block protocol.
QString actionInstructions();
// The guidance for the native action tools.
QString nativeActionInstructions();

// ---- Proactive messages ----------------------------------------------------------------------

// An accountability check-in after a rule fired. `priorOutcome` is the stored outcome of the last
// similar check-in, if any.
QString intervention(const AccountabilityRule& rule, int durationMinutes, const QString& vovName,
                     CoachMode mode, const QString& memory, const QString& recentChat,
                     const std::optional<QString>& priorOutcome, const QSet<AssistantRole>& roles,
                     CompanionPersona persona);
// A heads-up about a close course deadline; `dueAt` is printed in the default locale and `timeZone`.
QString deadlineIntervention(const QString& assignmentTitle, const QString& courseCode,
                             const QDateTime& dueAt, int hoursLeft, CoachMode mode, const QString& memory,
                             const QString& recentChat, CompanionPersona persona, const QTimeZone& timeZone);
// The opener of the first chat of the day.
QString dailyBriefing(const QString& deadlineLines, const QString& eventLines, const QString& reminderLines,
                      int weekAheadCount, const QString& memory, const QString& recentChat,
                      CompanionPersona persona);

// ---- Memory librarian ------------------------------------------------------------------------

QString extraction(const QString& window, const QString& situation, const QString& existingMemory,
                   bool belowSoftThreshold, const QStringList& referencePaths,
                   const QSet<AssistantRole>& roles);
QString meetingNotesExtraction(const QString& notes, const QString& meetingLabel,
                               const QString& existingMemory, bool belowSoftThreshold,
                               const QStringList& referencePaths);
QString dailyCloseout(const QString& dayKey, const QString& window, const QString& observations,
                      const QString& activitySummary, const QStringList& openIntent);
QString weeklyRollup(const QString& dailies);
QString cleanup(const QString& currentStore);

// ---- Meeting notes, meme reactions, look-at-screen -------------------------------------------

// System prompt of one chunk of a recorded meeting.
QString noteTakerChunk();
// System prompt of the final merge of a meeting's chunk notes.
QString noteTakerMerge();
// The meme classifier's prompt for one chat exchange.
QString memeReaction(const QString& userText, const QString& assistantText, CompanionPersona persona);
// The user text sent with a look-at-screen screenshot.
QString visionUserPrompt();

} // namespace Prompts
} // namespace wobblefen
