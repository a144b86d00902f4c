// The coordinator's own messages in the chat, and the observations that keep them in memory.
#include "coordinator/VovCoordinator.h"

#include "chat/ChatService.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "records/CompanionPersona.h"
#include "records/Mascot.h"
#include "records/MascotColorScheme.h"
#include "records/SettingsStore.h"

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// "an axolotl", "a mouse"; the word keeps its own case.
QString withArticle(const QString& word) {
    const QString first = word.isEmpty() ? u"x"_s : word.left(1).toLower();
    static const QStringList vowels{u"a"_s, u"e"_s, u"i"_s, u"o"_s, u"u"_s};
    return (vowels.contains(first) ? u"an "_s : u"a "_s) + word;
}

// The form a stored mascot id shows as, in the words the notes use.
QString formName(const QString& storedMascot) {
    return enumName(userFacingMascot(storedMascot));
}

} // namespace

std::optional<QUuid> VovCoordinator::activeSessionID() const {
    if (const auto session = m_services.sessions->activeSession())
        return session->id;
    return std::nullopt;
}

void VovCoordinator::noteProposalState(const QString& text) {
    m_chat->addNote(text, activeSessionID());
}

void VovCoordinator::noteWriteResult(const QString& text, const QStringList& tags) {
    const QDateTime occurredAt = m_clock->now();
    const QDateTime recordedAt = m_clock->now();
    const DatedObservation observation =
        m_services.observations->add(text, {}, std::nullopt, std::nullopt, ObservationSource::systemObserved,
                                     tags, {}, {}, occurredAt, recordedAt);
    m_services.sessions->linkObservation(observation.id);
    m_chat->addNote(text, activeSessionID());
}

QString VovCoordinator::selfChangeNote(SelfIdentityChange change, const QString& oldValue,
                                       const QString& newValue) {
    switch (change) {
    case SelfIdentityChange::form:
        return u"My desktop form changed: I was "_s + withArticle(oldValue) + u", now I'm "_s +
               withArticle(newValue) + u". Anything earlier where I called myself "_s +
               withArticle(oldValue) + u" was my old form \u2014 I'm "_s + withArticle(newValue) + u" now."_s;
    case SelfIdentityChange::colorScheme:
        return u"My color scheme changed: "_s + oldValue + u" \u2192 "_s + newValue +
               u". Same rurez, new colors."_s;
    case SelfIdentityChange::persona:
        return u"My persona changed: "_s + oldValue + u" \u2192 "_s + newValue +
               u". If my voice feels different from earlier messages, that's why \u2014 those were my "_s +
               oldValue + u" persona."_s;
    }
    return QString();
}

std::optional<QString> VovCoordinator::selfIdentityNote(const QString& key, const VovSettings& before) const {
    const VovSettings after = m_services.settings->settings();
    if (key == u"mascot"_s) {
        const QString oldForm = formName(before.mascot);
        const QString newForm = formName(after.mascot);
        if (oldForm == newForm)
            return std::nullopt;
        return selfChangeNote(SelfIdentityChange::form, oldForm, newForm);
    }
    if (key == u"mascotColorScheme"_s) {
        // Both ids are read against the mascot shown now; an unknown id reads as its list's first.
        const Mascot kind = userFacingMascot(after.mascot);
        const QString oldName = MascotColorScheme::forID(before.mascotColorScheme, kind).displayName;
        const QString newName = MascotColorScheme::forID(after.mascotColorScheme, kind).displayName;
        if (oldName == newName)
            return std::nullopt;
        return selfChangeNote(SelfIdentityChange::colorScheme, oldName, newName);
    }
    if (key == u"companionPersona"_s) {
        if (before.companionPersona == after.companionPersona)
            return std::nullopt;
        return selfChangeNote(SelfIdentityChange::persona, displayName(before.companionPersona),
                              displayName(after.companionPersona));
    }
    return std::nullopt;
}

void VovCoordinator::noteSelfChange(SelfIdentityChange change, const QString& oldValue,
                                    const QString& newValue) {
    noteWriteResult(selfChangeNote(change, oldValue, newValue), {u"write"_s, u"selfIdentity"_s});
}

} // namespace wobblefen
