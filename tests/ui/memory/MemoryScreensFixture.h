#pragma once

#include "MemorySheetsFixture.h"

#include "meetings/MeetingNotesStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "ui/kit/ClampedText.h"
#include "ui/memory/MemoryListParts.h"

#include <QTest>
#include <QTimeZone>

namespace wobblefen::test {

// The memory inspector and review sheet over the real coordinator: helpers to fill its stores and
// read the screens' sections and rows.
class MemoryScreensTest : public MemorySheetsTest {
protected:
    MemoryStore& memory() { return coordinator->memory(); }

    QUuid addNote(const QString& text, MemoryCategory category, const char* when = "2025-03-05T10:00:00Z",
                  MemoryKind kind = MemoryKind::fact,
                  MemorySource source = MemorySource::librarianSynthesis) {
        const auto added = memory().addNote(text, category, kind, source, 0.8, false, std::nullopt, at(when));
        EXPECT_TRUE(added.has_value()) << text.toStdString();
        return added ? added->id : QUuid();
    }

    // A pattern backed by two notes a day apart.
    PatternNote addPattern(const QString& text, double confidence) {
        const QUuid first =
            addNote(text + QStringLiteral(" (seen once)"), MemoryCategory::history, "2025-03-01T10:00:00Z");
        const QUuid second =
            addNote(text + QStringLiteral(" (seen again)"), MemoryCategory::history, "2025-03-03T10:00:00Z");
        const auto pattern =
            memory().synthesizePattern(text, {first, second}, confidence, at("2025-03-04T10:00:00Z"));
        EXPECT_TRUE(pattern.has_value());
        return pattern.value_or(PatternNote{});
    }

    MeetingRecord addMeeting(const QString& target, qint64 seconds,
                             MeetingRecord::Status status = MeetingRecord::Status::done,
                             const char* started = "2025-03-06T14:00:00Z") {
        MeetingRecord record;
        record.id = QUuid::createUuid();
        record.vovName = QStringLiteral("Teams");
        record.startedAt = at(started);
        record.durationSeconds = seconds;
        record.status = status;
        record.captureTarget = target;
        coordinator->meetings().save(record);
        return record;
    }

    void startSession() { coordinator->sessions().ensureActiveSession(clock->now(), QTimeZone::utc()); }

    void republish() {
        coordinator->refresh(clock->now());
        QCoreApplication::processEvents();
    }

    // The screen's list section of that name that is shown, in list order.
    static QList<MemoryListSection*> shownSections(const QWidget* screen) {
        QList<MemoryListSection*> shown;
        for (MemoryListSection* section : screen->findChildren<MemoryListSection*>())
            if (section->isVisibleTo(screen))
                shown << section;
        return shown;
    }

    static QString headerText(const MemoryListSection* section) {
        const auto* label = qobject_cast<const QLabel*>(section->header());
        return label ? label->text() : QString();
    }

    // The texts a row shows, buttons' included, top to bottom and leading to trailing.
    static QStringList rowTexts(const QWidget* row) {
        QStringList texts;
        for (const QWidget* child : row->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(row))
                continue;
            if (const auto* label = qobject_cast<const QLabel*>(child); label && !label->text().isEmpty())
                texts << label->text();
            else if (const auto* clamped = qobject_cast<const ClampedText*>(child))
                texts << clamped->text();
            else if (const auto* button = qobject_cast<const QAbstractButton*>(child);
                     button && !button->text().isEmpty())
                texts << button->text();
        }
        return texts;
    }

    static QList<QStringList> rows(const MemoryListSection* section) {
        QList<QStringList> all;
        for (const QWidget* row : section->column()->rows())
            all << rowTexts(row);
        return all;
    }

    static QString emptyText(const MemoryListSection* section) {
        const QLabel* label = section->findChild<QLabel*>(QStringLiteral("emptyListText"));
        return label && label->isVisibleTo(section) ? label->text() : QString();
    }

    // The first row of the section whose texts include `text`.
    static QWidget* rowWith(const MemoryListSection* section, const QString& text) {
        for (QWidget* row : section->column()->rows())
            if (rowTexts(row).contains(text))
                return row;
        return nullptr;
    }

    static void click(QWidget* row, const char* buttonName) {
        auto* button = row->findChild<QAbstractButton*>(QString::fromLatin1(buttonName));
        ASSERT_NE(button, nullptr) << buttonName;
        button->click();
        QCoreApplication::processEvents();
    }

    // Lets the queued update of the screens run.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

} // namespace wobblefen::test
