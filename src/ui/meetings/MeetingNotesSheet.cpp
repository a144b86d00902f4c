#include "ui/meetings/MeetingNotesSheet.h"

#include "core/DisplayDates.h"
#include "meetings/CaptureTarget.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/RurezCloseButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/meetings/NotesMarkdownText.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace wobblefen {

using namespace Qt::StringLiterals;

QString MeetingNotesSheet::meetingLabel(const MeetingRecord& record) {
    if (const auto target = enumFromName<CaptureTarget>(record.captureTarget))
        return CaptureTargets::displayName(*target);
    return record.vovName;
}

qint64 MeetingNotesSheet::minuteCount(const MeetingRecord& record) {
    // Integer rounding, halves away from zero; durations are never negative.
    const qint64 seconds = std::max<qint64>(record.durationSeconds, 0);
    return std::max<qint64>((seconds + 30) / 60, 1);
}

QString MeetingNotesSheet::title(const MeetingRecord& record) {
    return u"Notes from "_s + meetingLabel(record) + u" ("_s + QString::number(minuteCount(record)) +
           u" min)"_s;
}

QString MeetingNotesSheet::emptyMessage(const MeetingRecord& record) {
    return record.status == MeetingRecord::Status::failed ? u"This meeting's notes failed."_s
                                                          : u"No notes for this meeting."_s;
}

std::optional<QString> MeetingNotesSheet::failedChunksLine(const MeetingRecord& record) {
    const auto failed = std::count_if(record.chunkNotes.begin(), record.chunkNotes.end(),
                                      [](const ChunkNote& note) { return note.failed; });
    if (failed == 0)
        return std::nullopt;
    return QString::number(failed) + u" of "_s + QString::number(record.chunkNotes.size()) +
           u" chunks failed"_s;
}

MeetingNotesSheet::MeetingNotesSheet(const MeetingRecord& record, QWidget* parent)
    : QDialog(parent), m_record(record) {
    setObjectName(u"meetingNotesSheet"_s);
    setWindowTitle(title(record));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(kMinimumSize);
    resize(kIdealSize);
    // Paper up to the edges, light whatever the panel behind it shows.
    ThemeEnvironment::setAppearance(this, Appearance::Light);
    QPalette paper = palette();
    paper.setColor(QPalette::Window, RevizUvera::paperWhite());
    setPalette(paper);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    auto* titleLabel =
        new KitLabel(title(record), RevizUvera::ink(), DormFonts::system(13, QFont::DemiBold), this);
    titleLabel->setObjectName(u"meetingNotesTitle"_s);
    heading->addWidget(titleLabel);
    auto* started = new KitLabel(DisplayDates::abbreviatedDateTime(record.startedAt), RevizUvera::redInk(),
                                 DormFonts::system(11), this);
    started->setObjectName(u"meetingNotesStartedAt"_s);
    heading->addWidget(started);
    header->addLayout(heading, 1);
    auto* close = new RurezCloseButton(this);
    close->setObjectName(u"meetingNotesCloseButton"_s);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, withOpacity(RevizUvera::ink(), 0.18));
    divider->setPalette(line);
    divider->setAutoFillBackground(true);
    column->addWidget(divider);

    if (record.finalNotes && !record.finalNotes->isEmpty()) {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(u"meetingNotesScroll"_s);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->viewport()->setAutoFillBackground(false);
        auto* notes = new QWidget;
        notes->setAutoFillBackground(false);
        auto* notesColumn = new QVBoxLayout(notes);
        notesColumn->setContentsMargins(0, 0, 0, 0);
        notesColumn->addWidget(new NotesMarkdownText(*record.finalNotes, notes));
        notesColumn->addStretch();
        scroll->setWidget(notes);
        column->addWidget(scroll, 1);
        return;
    }

    column->addStretch();
    auto* symbol = new SymbolView(u"doc.text.magnifyingglass"_s, RevizUvera::inkSoft(), 26, this);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* message = new KitLabel(emptyMessage(record), RevizUvera::inkSoft(), DormFonts::system(13), this);
    message->setObjectName(u"meetingNotesEmptyMessage"_s);
    column->addWidget(message, 0, Qt::AlignHCenter);
    if (const auto failed = failedChunksLine(record)) {
        auto* chunks = new KitLabel(*failed, RevizUvera::inkSoft(), DormFonts::system(11), this);
        chunks->setObjectName(u"meetingNotesFailedChunks"_s);
        column->addWidget(chunks, 0, Qt::AlignHCenter);
    }
    column->addStretch();
}

} // namespace wobblefen
