#include "ui/chat/ChatOverlayView.h"

#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatPanelSource.h"
#include "ui/chat/ChatTextEditor.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/MeetingNotesControls.h"
#include "ui/chat/RurezDockHostView.h"
#include "ui/kit/AccentChoice.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// A borderless symbol button of the header.
class HeaderButton final : public QToolButton {
public:
    HeaderButton(const QString& symbol, int size, const QString& name, const QString& label, QWidget* parent)
        : QToolButton(parent), m_symbol(symbol), m_size(size) {
        setObjectName(name);
        setToolTip(label);
        setAccessibleName(label);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // As tall as the header's title, so the header is exactly the collapsed panel's height.
    QSize sizeHint() const override { return {m_size + 8, 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = ThemeEnvironment::resolve(RevizUvera::onBackgroundSoft(), this);
        if (underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ThemeEnvironment::resolve(RevizUvera::hairline(), this));
            painter.drawRoundedRect(QRectF(rect()), 5, 5);
        }
        if (isDown())
            colour = withOpacity(colour, 0.6);
        const QPixmap icon = SymbolIcons::tinted(m_symbol, {m_size, m_size}, colour, devicePixelRatioF());
        painter.drawPixmap((width() - m_size) / 2, (height() - m_size) / 2, icon);
    }

private:
    QString m_symbol;
    int m_size;
};

// A hairline across the panel.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::hairline(), this));
    }
};

// The input row's paper: the surface colour; it clips the docked mascot's host at its bottom.
class InputRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::surface(), this));
    }
};

// Dims the panel behind a sheet.
class SheetScrim final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 70)); }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

} // namespace

ChatOverlayView::ChatOverlayView(VovCoordinator& coordinator, ChatPanelSource& source,
                                 ChatOverlayModel& model, const MonotonicClock& clock, QWidget* parent)
    : QWidget(parent), m_coordinator(&coordinator), m_source(&source), m_model(&model),
      m_chat(&coordinator.chat()), m_clock(clock) {
    setObjectName(u"chatOverlayView"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(u"chatPanelHeader"_s);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(12);
    // The leading space holds the window's own buttons.
    auto* windowButtons = new QWidget(m_header);
    windowButtons->setFixedWidth(kHeaderLeading - 12 - 12);
    auto* windowRow = new QHBoxLayout(windowButtons);
    windowRow->setContentsMargins(0, 0, 0, 0);
    windowRow->setSpacing(4);
    auto* close = new HeaderButton(u"xmark"_s, 12, u"chatPanelCloseButton"_s, u"Close"_s, windowButtons);
    auto* minimize =
        new HeaderButton(u"minus"_s, 12, u"chatPanelMinimizeButton"_s, u"Minimize"_s, windowButtons);
    windowRow->addWidget(close);
    windowRow->addWidget(minimize);
    windowRow->addStretch();
    row->addWidget(windowButtons);
    QFont titleFont = DormFonts::system(13, QFont::DemiBold);
    auto* title = new KitLabel(u"Wobblefen"_s, RevizUvera::onBackground(), titleFont, m_header);
    title->setObjectName(u"chatPanelTitle"_s);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title);
    row->addStretch(1);
    // Always there: without a notes backend, starting says so in the strip.
    m_meetingButton = new MeetingNotesButton(source, model, m_header);
    row->addWidget(m_meetingButton);
    auto* settings =
        new HeaderButton(u"gearshape"_s, 14, u"chatPanelSettingsButton"_s, u"Open settings"_s, m_header);
    row->addWidget(settings);
    m_column->addWidget(m_header);

    m_strip = new MeetingNotesStatusStrip(source, model, this);
    m_column->addWidget(m_strip);
    m_column->addStretch(0);

    connect(close, &QToolButton::clicked, this, [this] {
        if (onCloseRequested)
            onCloseRequested();
    });
    connect(minimize, &QToolButton::clicked, this, [this] {
        if (onMinimizeRequested)
            onMinimizeRequested();
    });
    connect(settings, &QToolButton::clicked, this, [this] {
        if (onOpenSettings)
            onOpenSettings();
    });
    connect(&source, &ChatPanelSource::accentChoiceChanged, this, &ChatOverlayView::applyAccent);
    connect(&model, &ChatOverlayModel::collapsedChanged, this, &ChatOverlayView::syncCollapsed);
    connect(&model, &ChatOverlayModel::openCountChanged, this, [this] {
        rebuildTranscript();
        if (m_input && m_model)
            m_input->setFocusTrigger(m_model->openCount());
    });
    connect(&model, &ChatOverlayModel::notesSheetRecordChanged, this, &ChatOverlayView::syncNotesSheet);
    connect(m_chat, &ChatService::messagesChanged, this, &ChatOverlayView::messagesChanged);

    m_messageCount = m_chat->messages().size();
    m_collapsed = model.collapsed();
    if (!m_collapsed)
        buildBody();
    applyAccent();
}

ChatOverlayView::~ChatOverlayView() = default;

void ChatOverlayView::applyAccent() {
    if (!m_source)
        return;
    ThemeEnvironment::setAccent(this, AccentChoice::forID(m_source->accentChoice()));
}

void ChatOverlayView::buildBody() {
    m_body = new QWidget(this);
    m_body->setObjectName(u"chatPanelBody"_s);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    m_bodyLayout->addWidget(new Divider(m_body));
    m_chatView = new ChatView(*m_coordinator, *m_model, m_body);
    m_bodyLayout->addWidget(m_chatView, 1);
    m_bodyLayout->addWidget(new Divider(m_body));

    m_inputRow = new InputRow(m_body);
    m_inputRow->setObjectName(u"chatInputRow"_s);
    m_inputRow->setMinimumHeight(kInputMinHeight);
    auto* inputLayout = new QVBoxLayout(m_inputRow);
    inputLayout->setContentsMargins(kInputLeading, 0, 0, 0);
    inputLayout->setSpacing(0);
    m_input = new ChatInputView(*m_coordinator, m_model->openCount(), m_inputRow);
    inputLayout->addWidget(m_input, 1);
    m_host = new RurezDockHostView(m_clock, m_inputRow);
    m_host->registerIn(*m_model);
    m_host->onPet = [this] {
        if (onPetRurez)
            onPetRurez();
    };
    m_inputRow->installEventFilter(this);
    m_bodyLayout->addWidget(m_inputRow);
    // Tab leaves the field for the cards' buttons instead of typing a tab into it.
    m_input->editor()->setTabChangesFocus(true);
    followChatViewFocus();

    // The body takes the place of the stretch under the strip.
    m_column->removeItem(m_column->itemAt(m_column->count() - 1));
    m_column->addWidget(m_body, 1);
    m_body->show();
    placeHost();
}

void ChatOverlayView::dropBody() {
    if (!m_body)
        return;
    m_column->removeWidget(m_body);
    m_column->addStretch(0);
    // The host lets go of a mascot still inside it as it goes (see its destructor).
    delete m_body;
    m_body = nullptr;
    m_bodyLayout = nullptr;
    m_chatView = nullptr;
    m_inputRow = nullptr;
    m_input = nullptr;
    m_host = nullptr;
}

void ChatOverlayView::syncCollapsed() {
    if (!m_model || m_model->collapsed() == m_collapsed)
        return;
    m_collapsed = m_model->collapsed();
    // The window hears first: collapsing takes the mascot out of the host before the host goes.
    if (onCollapseChange)
        onCollapseChange(m_collapsed);
    if (m_collapsed)
        dropBody();
    else
        buildBody();
}

void ChatOverlayView::rebuildTranscript() {
    if (!m_body || !m_chatView)
        return;
    auto* fresh = new ChatView(*m_coordinator, *m_model, m_body, m_chatView);
    // Shown at its final size from the start: the bubbles it took over keep their width, and so
    // their layout.
    fresh->setGeometry(m_chatView->geometry());
    m_bodyLayout->replaceWidget(m_chatView, fresh);
    delete m_chatView;
    m_chatView = fresh;
    m_chatView->show();
    followChatViewFocus();
}

void ChatOverlayView::followChatViewFocus() {
    connect(m_chatView, &ChatView::bannerFocusOrderChanged, this, &ChatOverlayView::orderFocusChain);
    connect(m_chatView, &ChatView::bannerFocusLeft, this, [this] {
        if (m_input)
            m_input->editor()->setFocus(Qt::BacktabFocusReason);
    });
    orderFocusChain();
}

void ChatOverlayView::orderFocusChain() {
    if (!m_chatView || !m_input)
        return;
    // The field, then the stop button while it shows, then the banners and cards top to bottom.
    QWidget* previous = m_input->editor();
    if (auto* stop = m_input->findChild<QWidget*>(u"chatStopButton"_s)) {
        setTabOrder(previous, stop);
        previous = stop;
    }
    const QList<QWidget*> order = m_chatView->bannerFocusOrder();
    for (QWidget* next : order) {
        setTabOrder(previous, next);
        previous = next;
    }
}

void ChatOverlayView::messagesChanged() {
    if (!m_chat)
        return;
    const qsizetype count = m_chat->messages().size();
    if (count == m_messageCount)
        return;
    m_messageCount = count;
    if (m_model && m_model->hostView)
        m_model->hostView->playHop();
}

void ChatOverlayView::placeHost() {
    if (!m_host || !m_inputRow)
        return;
    m_host->move(kHostInset.x(), m_inputRow->height() - RurezDockHostView::kSize.height() + kHostInset.y());
    m_host->raise();
}

bool ChatOverlayView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_inputRow && event->type() == QEvent::Resize)
        placeHost();
    if (watched == m_sheet && (event->type() == QEvent::Close || event->type() == QEvent::Hide)) {
        if (m_model)
            m_model->setNotesSheetRecord(std::nullopt);
    }
    return QWidget::eventFilter(watched, event);
}

void ChatOverlayView::syncNotesSheet() {
    if (!m_model)
        return;
    if (m_sheetScrim) {
        m_sheetScrim->hide();
        m_sheetScrim->deleteLater();
        m_sheetScrim = nullptr;
        m_sheet = nullptr;
    }
    const std::optional<MeetingRecord>& record = m_model->notesSheetRecord();
    if (!record || !makeNotesSheet)
        return;
    QWidget* sheet = makeNotesSheet(*record);
    if (!sheet)
        return;
    m_sheetScrim = new SheetScrim(this);
    m_sheetScrim->setObjectName(u"notesSheetScrim"_s);
    sheet->setParent(m_sheetScrim);
    m_sheet = sheet;
    sheet->installEventFilter(this);
    placeSheet();
    m_sheetScrim->show();
    m_sheetScrim->raise();
    sheet->show();
}

void ChatOverlayView::placeSheet() {
    if (!m_sheetScrim || !m_sheet)
        return;
    m_sheetScrim->setGeometry(rect());
    const QSize hint = m_sheet->sizeHint();
    const int w = std::min(std::max(hint.width(), 360), width() - 24);
    const int h = std::min(std::max(hint.height(), 240), height() - 24);
    m_sheet->setGeometry((width() - w) / 2, 12, w, h);
}

void ChatOverlayView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSheet();
}

void ChatOverlayView::mousePressEvent(QMouseEvent* event) {
    // Dragging the panel's background moves the window.
    if (event->button() == Qt::LeftButton) {
        if (QWindow* handle = window()->windowHandle())
            handle->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ChatOverlayView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::background(), this));
}

} // namespace wobblefen
