#include "ui/meetings/MeetingNotesCard.h"

#include "core/DisplayDates.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/DraftCard.h"
#include "ui/kit/FocusRingButton.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/meetings/MeetingNotesSheet.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// A borderless button showing one small symbol in inkSoft.
class SymbolButton final : public FocusRingButton {
public:
    SymbolButton(QString symbolName, int symbolSize, QWidget* parent)
        : FocusRingButton(parent), m_symbolName(std::move(symbolName)), m_symbolSize(symbolSize) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return {m_symbolSize + 8, m_symbolSize + 8}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor colour = ThemeEnvironment::resolve(RevizUvera::inkSoft(), this);
        const QPixmap mark = SymbolIcons::tinted(m_symbolName, QSize(m_symbolSize, m_symbolSize),
                                                 isDown() ? colour.darker(140) : colour, devicePixelRatioF());
        const QSizeF size = mark.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), mark);
        if (showsFocusRing()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
        }
    }

private:
    QString m_symbolName;
    int m_symbolSize;
};

} // namespace

MeetingNotesCard::MeetingNotesCard(const MeetingRecord& record, std::function<void()> onView,
                                   std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_record(record), m_onView(std::move(onView)), m_onDismiss(std::move(onDismiss)) {
    setObjectName(u"meetingNotesCard"_s);
    const QString title = MeetingNotesSheet::title(record);

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* symbol = new SymbolView(u"doc.text"_s, RevizUvera::inkSoft(), 20, content);
    symbol->setFixedWidth(24);
    row->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Wrapped within a word too: a long meeting name cannot widen the transcript past its view.
    auto* titleLabel = new ClampedText(title, DormFonts::system(13, QFont::DemiBold), RevizUvera::ink(),
                                       ClampedText::kAllLines, content);
    titleLabel->setObjectName(u"meetingNotesCardTitle"_s);
    texts->addWidget(titleLabel);
    auto* time = new KitLabel(DisplayDates::shortTime(record.startedAt), RevizUvera::redInk(),
                              DormFonts::system(11), content);
    time->setObjectName(u"meetingNotesCardTime"_s);
    texts->addWidget(time);
    texts->addStretch();
    row->addLayout(texts, 1);
    row->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* view =
        new StampedButton(u"View notes"_s, StampedButtonStyle{true, RevizUvera::highlighter()}, content);
    view->setObjectName(u"meetingNotesViewButton"_s);
    connect(view, &QAbstractButton::clicked, this, [this] {
        if (m_onView)
            m_onView();
    });
    buttons->addWidget(view, 0, Qt::AlignTop);
    auto* dismiss = new SymbolButton(u"xmark"_s, 10, content);
    dismiss->setObjectName(u"meetingNotesDismissButton"_s);
    dismiss->setToolTip(u"Dismiss"_s);
    dismiss->setAccessibleName(u"Dismiss meeting notes card"_s);
    connect(dismiss, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    buttons->addWidget(dismiss, 0, Qt::AlignTop);
    row->addLayout(buttons);

    auto* card = new DraftCard(12, content, this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, kTrailingClearance, 0);
    outer->addWidget(card);
    setAccessibleName(title);
}

} // namespace wobblefen
