// The requests behind the companion's proactive messages: rule check-ins, deadline heads-ups and the
// daily briefing.
#include "llm/Prompts.h"

#include "core/DisplayDates.h"
#include "llm/PersonaPrompts.h"
#include "records/AccountabilityRule.h"

namespace wobblefen::Prompts {

namespace {

QString orNone(const QString& text) {
    return text.isEmpty() ? QStringLiteral("(none)") : text;
}

QString memoryAndConversation(const QString& memory, const QString& recentChat) {
    return QStringLiteral("\n\nRelevant memory:\n") + orNone(memory) +
           QStringLiteral("\n\nRecent conversation:\n") + orNone(recentChat);
}

QString stylePhrase(InterventionStyle style) {
    switch (style) {
    case InterventionStyle::gentle:
        return QStringLiteral("gentle and curious");
    case InterventionStyle::direct:
        return QStringLiteral("direct and brief");
    case InterventionStyle::playful:
        return QStringLiteral("light and playful");
    }
    return QStringLiteral("gentle and curious");
}

} // namespace

QString intervention(const AccountabilityRule& rule, int durationMinutes, const QString& vovName,
                     CoachMode mode, const QString& memory, const QString& recentChat,
                     const std::optional<QString>& priorOutcome, const QSet<AssistantRole>& roles,
                     CompanionPersona persona) {
    Q_UNUSED(roles) // the wording is the same for every role
    QString p = QStringLiteral("Compose ONE brief accountability check-in (1-3 sentences, ") +
                stylePhrase(rule.responseStyle) + QStringLiteral(") for this situation:\n\nThe rule \"") +
                rule.name + QStringLiteral("\" fired: the user has had ") + vovName +
                QStringLiteral(" active for about ") + QString::number(durationMinutes) +
                QStringLiteral(" minutes. Current mode: ") + displayName(mode) + QStringLiteral(". ");
    if (priorOutcome) {
        p += QStringLiteral("The last similar check-in was ") + *priorOutcome +
             QStringLiteral(" by the user — adjust accordingly.");
    }
    p += QStringLiteral(
        "\n\nAsk before judging — this may be intentional downtime, exercise, or study. Do not "
        "lecture. Do not repeat yourself. Offer an easy way out (\"if this is intentional, tell me "
        "and I'll back off\").");
    p += PersonaPrompts::interventionVoiceNote(persona);
    p += memoryAndConversation(memory, recentChat);
    p += QStringLiteral("\n\nReply with only the check-in text.");
    return p;
}

QString deadlineIntervention(const QString& assignmentTitle, const QString& courseCode,
                             const QDateTime& dueAt, int hoursLeft, CoachMode mode, const QString& memory,
                             const QString& recentChat, CompanionPersona persona, const QTimeZone& timeZone) {
    QString p = QStringLiteral("Compose ONE brief reminder (1-3 sentences, gentle and curious) for this "
                               "situation:\n\nA Canvas deadline is close: \"") +
                assignmentTitle + QStringLiteral("\" for ") + courseCode + QStringLiteral(" is due ") +
                DisplayDates::abbreviatedDateTime(dueAt, timeZone) + QStringLiteral(" (about ") +
                QString::number(hoursLeft) +
                QStringLiteral(" hours left) and nothing is submitted yet. Current mode: ") +
                displayName(mode);
    p += QStringLiteral(
        ".\nThis is a heads-up, not a scolding — the user may already have a plan, be mid-work, or "
        "have an extension. Mention the assignment and time left plainly, ask if they're on top "
        "of it, and offer an easy way out (\"if you've got this handled, tell me and I'll back "
        "off\"). Do not lecture.");
    p += PersonaPrompts::interventionVoiceNote(persona);
    p += memoryAndConversation(memory, recentChat);
    p += QStringLiteral("\n\nReply with only the reminder text.");
    return p;
}

QString dailyBriefing(const QString& deadlineLines, const QString& eventLines, const QString& reminderLines,
                      int weekAheadCount, const QString& memory, const QString& recentChat,
                      CompanionPersona persona) {
    QString p =
        QStringLiteral("Compose the user's daily briefing: a short opener (1-4 sentences) in your own "
                       "voice. It is the first thing you say to the user today — they just opened "
                       "chat.\n\n");
    if (deadlineLines.isEmpty() && eventLines.isEmpty() && reminderLines.isEmpty()) {
        p += QStringLiteral("Nothing is due and the schedule is clear: one warm clear-day line, no invented "
                            "items, no filler.");
    } else {
        p +=
            QStringLiteral("Lead with what's due today or tonight, then today's remaining events and any due "
                           "reminders. Plain and compact — an opener, not a lecture.");
    }
    if (weekAheadCount >= 1) {
        p += QStringLiteral(" End with one short teaser line in your own words: ") +
             QString::number(weekAheadCount) +
             QStringLiteral(" more due this week — ask if you want the rundown.");
    }
    p += PersonaPrompts::interventionVoiceNote(persona);
    p += QStringLiteral("\n\nCanvas deadlines due in the next 48 hours:\n") + orNone(deadlineLines);
    p += QStringLiteral("\n\nToday's remaining calendar events:\n") + orNone(eventLines);
    p += QStringLiteral("\n\nReminders due in the next 24 hours:\n") + orNone(reminderLines);
    p += memoryAndConversation(memory, recentChat);
    p += QStringLiteral("\n\nReply with only the briefing text.");
    return p;
}

} // namespace wobblefen::Prompts
