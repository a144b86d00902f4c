#pragma once

#include "actions/RurezAction.h"
#include "core/JSONValue.h"
#include "core/Json.h"
#include "records/InterventionStyle.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace wobblefen::test {

inline QString optText(const std::optional<QString>& text) {
    return text ? QStringLiteral("\"%1\"").arg(*text) : QStringLiteral("-");
}

inline QString optTime(const std::optional<QDateTime>& time) {
    return time ? time->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("-");
}

inline QString textList(const QStringList& items) {
    return QStringLiteral("[") + items.join(u',') + QStringLiteral("]");
}

// One line holding every field of an action but the proposal's fresh id and creation time, so
// table tests can spell out exactly what an action carries.
inline QString describe(const RurezAction& action) {
    if (const auto* mode = action.temporaryMode())
        return QStringLiteral("mode %1 %2").arg(enumName(mode->mode)).arg(mode->minutes);
    const RuleProposal& p = *action.proposal();
    QString line = QStringLiteral("%1 %2 \"%3\"").arg(enumName(p.kind), p.proposalId, p.name);
    if (p.kind == RuleProposal::Kind::rule) {
        QStringList modes;
        for (CoachMode mode : p.excludedModes)
            modes << enumName(mode);
        modes.sort();
        line += QStringLiteral(" app=%1 bundle=%2 domain=%3 threshold=%4 excluded=%5 cooldown=%6 style=%7")
                    .arg(textList(p.applicationMatch), textList(p.bundleIDMatch), textList(p.domainMatch))
                    .arg(p.thresholdMinutes)
                    .arg(textList(modes))
                    .arg(p.cooldownMinutes)
                    .arg(enumName(p.responseStyle));
    }
    if (p.event()) {
        line += QStringLiteral(" event \"%1\" %2 %3 notes=%4 calendar=%5")
                    .arg(p.event()->title, optTime(p.event()->start), optTime(p.event()->end),
                         optText(p.event()->notes), optText(p.event()->calendarName));
    }
    if (p.reminder()) {
        line += QStringLiteral(" reminder \"%1\" due=%2 notes=%3")
                    .arg(p.reminder()->title, optTime(p.reminder()->due), optText(p.reminder()->notes));
    }
    if (p.settingsChange()) {
        line += QStringLiteral(" set %1=%2")
                    .arg(p.settingsChange()->key, QString::fromUtf8(p.settingsChange()->value.serialized()));
    }
    if (p.forget()) {
        line += QStringLiteral(" forget %1 id=%2 path=%3 query=%4 from=%5 to=%6 tags=%7 summary=\"%8\"")
                    .arg(enumName(p.forget()->target), optText(p.forget()->id), optText(p.forget()->path),
                         optText(p.forget()->query), optText(p.forget()->from), optText(p.forget()->to),
                         p.forget()->tags ? textList(*p.forget()->tags) : QStringLiteral("-"),
                         p.forget()->summary);
    }
    return line;
}

inline QStringList describe(const QList<RurezAction>& actions) {
    QStringList lines;
    for (const RurezAction& action : actions)
        lines << describe(action);
    return lines;
}

// What every action must hold whichever way it was read: a fresh pending proposal dated `now`
// with exactly the attachment of its kind, and the rule defaults on proposals that are no rule.
inline void expectWellFormed(const RurezAction& action, const QDateTime& now) {
    const RuleProposal* p = action.proposal();
    if (!p) {
        EXPECT_EQ(action.actionCase(), RurezAction::Case::setTemporaryMode);
        return;
    }
    EXPECT_FALSE(p->id.isNull());
    EXPECT_FALSE(p->proposalId.isEmpty());
    EXPECT_EQ(p->status, RuleProposal::Status::pending);
    EXPECT_EQ(p->createdAt, now);
    using Kind = RuleProposal::Kind;
    EXPECT_EQ(p->event() != nullptr, p->kind == Kind::calendarEvent);
    EXPECT_EQ(p->reminder() != nullptr, p->kind == Kind::reminder);
    EXPECT_EQ(p->settingsChange() != nullptr, p->kind == Kind::settingsChange);
    EXPECT_EQ(p->forget() != nullptr, p->kind == Kind::forgetMemory);
    const RurezAction::Case expectedCase[] = {
        RurezAction::Case::proposeRule, RurezAction::Case::proposeCalendarEvent,
        RurezAction::Case::proposeReminder, RurezAction::Case::updateSettings,
        RurezAction::Case::forgetMemory};
    EXPECT_EQ(action.actionCase(), expectedCase[int(p->kind)]);
    if (p->kind != Kind::rule) {
        EXPECT_TRUE(p->applicationMatch.isEmpty() && p->bundleIDMatch.isEmpty() && p->domainMatch.isEmpty());
        EXPECT_EQ(p->thresholdMinutes, 0);
        EXPECT_TRUE(p->excludedModes.empty());
        EXPECT_EQ(p->cooldownMinutes, 120);
        EXPECT_EQ(p->responseStyle, InterventionStyle::gentle);
    }
}

inline void expectWellFormed(const QList<RurezAction>& actions, const QDateTime& now) {
    for (const RurezAction& action : actions)
        expectWellFormed(action, now);
}

} // namespace wobblefen::test
