#include "ui/settings/MascotPreviewView.h"

#include "core/Error.h"
#include "core/Log.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeLibraryConstants.h"
#include "records/Mascot.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QPainter>
#include <QTimeZone>

#include <cmath>

namespace wobblefen {

namespace {

const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

QColor colourOf(const PixelRGB& rgb) {
    return QColor(rgb.r, rgb.g, rgb.b);
}

} // namespace

MascotPreviewView::MascotPreviewView(const QString& mascotID, const QString& colorSchemeID,
                                     MemeLibrary* memeLibrary, const Clock& clock, QWidget* parent)
    : QWidget(parent), m_mascotID(mascotID), m_colorSchemeID(colorSchemeID), m_library(memeLibrary),
      m_clock(clock) {
    setObjectName(QStringLiteral("mascotPreview"));
    setAccessibleName(QStringLiteral("Rurez preview"));
    setFixedSize(kWidth, kHeight);
    // The box is a sheet of light paper, so its text stays dark ink in both themes.
    ThemeEnvironment::setAppearance(this, Appearance::Light);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MascotPreviewView::tick);
    if (m_library)
        connect(m_library, &MemeLibrary::didChange, this, [this] {
            if (showsMeme())
                loadDefaultMeme();
        });
    m_t = referenceSeconds(m_clock.now());
}

void MascotPreviewView::setMascot(const QString& mascotID, const QString& colorSchemeID) {
    const bool showedMeme = showsMeme();
    m_mascotID = mascotID;
    m_colorSchemeID = colorSchemeID;
    if (isVisible() && showsMeme() && !showedMeme)
        loadDefaultMeme();
    updateTimer();
    update();
}

MascotSprite MascotPreviewView::sprite() const {
    return MascotSprite::forSettings(m_mascotID, m_colorSchemeID);
}

bool MascotPreviewView::showsMeme() const {
    return userFacingMascot(m_mascotID) == Mascot::meme;
}

QString MascotPreviewView::placeholderText() {
    return QStringLiteral("No Default meme yet \u2014\npick one at the top of the meme library.");
}

double MascotPreviewView::referenceSeconds(const QDateTime& at) {
    return double(referenceDate().msecsTo(at)) / 1000.0;
}

MascotGait MascotPreviewView::gaitAt(double t) {
    static constexpr MascotGait kOrder[] = {MascotGait::idle, MascotGait::walkA, MascotGait::walkB,
                                            MascotGait::walkC};
    const auto step = qint64(std::floor(t / (kWalkStepMs / 1000.0)));
    return kOrder[((step % 4) + 4) % 4];
}

bool MascotPreviewView::blinkAt(double t) {
    return t - kBlinkPeriodSeconds * std::floor(t / kBlinkPeriodSeconds) < kBlinkSeconds;
}

QRect MascotPreviewView::gridRect(QSize area) {
    const int cell =
        int(std::floor(std::min(area.width() / double(kColumns), area.height() / double(kRows))));
    return {(area.width() - kColumns * cell) / 2, (area.height() - kRows * cell) / 2, kColumns * cell,
            kRows * cell};
}

QCoro::Task<void> MascotPreviewView::loadDefaultMeme() {
    return load(QPointer<MascotPreviewView>(this), m_library);
}

QCoro::Task<void> MascotPreviewView::load(QPointer<MascotPreviewView> view, QPointer<MemeLibrary> library) {
    if (!library)
        co_return;
    // The library's own rule: the user's folders first, then the starter memes, never a pack.
    QMap<MemeMascotSlot, Meme> slots;
    try {
        slots = co_await library->mascotMemes();
    } catch (...) {
        rurezLog(QStringLiteral("meme preview could not reload the library"),
                 describeException(std::current_exception()));
    }
    if (!view || !library)
        co_return;
    const auto found = slots.constFind(MemeMascotSlot::default_);
    if (found != slots.constEnd())
        view->m_defaultMeme = found->animation;
    else
        view->m_defaultMeme.reset();
    view->update();
}

bool MascotPreviewView::event(QEvent* event) {
    if (event->type() == ThemeEnvironment::themeChangeEvent())
        updateTimer();
    return QWidget::event(event);
}

void MascotPreviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_t = referenceSeconds(m_clock.now());
    if (showsMeme())
        loadDefaultMeme();
    updateTimer();
}

void MascotPreviewView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

void MascotPreviewView::updateTimer() {
    if (!isVisible() || ThemeEnvironment::reduceMotion(this)) {
        m_timer.stop();
        return;
    }
    const int interval = showsMeme() ? kMemeStepMs : kWalkStepMs;
    if (!m_timer.isActive() || m_timer.interval() != interval)
        m_timer.start(interval);
}

void MascotPreviewView::tick() {
    m_t = referenceSeconds(m_clock.now());
    update();
}

void MascotPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(RevizUvera::paperCream());
    painter.drawRoundedRect(box, RevizUvera::cardRadius, RevizUvera::cardRadius);

    if (showsMeme())
        drawMeme(painter);
    else
        drawPixels(painter);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withOpacity(RevizUvera::ink(), 0.18), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), RevizUvera::cardRadius - 0.5,
                            RevizUvera::cardRadius - 0.5);
}

void MascotPreviewView::drawPixels(QPainter& painter) {
    const MascotSprite figure = sprite();
    const QRect grid = gridRect(size());
    const int c = grid.width() / kColumns;
    // Whole-pixel squares: no smoothing between cells.
    painter.setRenderHint(QPainter::Antialiasing, false);
    auto fill = [&](int row, int col, const QColor& colour) {
        painter.fillRect(QRect(grid.x() + c * col, grid.y() + c * row, c, c), colour);
    };
    for (const MascotCell& cell : figure.cells(figure.body))
        fill(cell.row, cell.col, colourOf(cell.rgb));
    for (const MascotCell& cell : figure.cells(figure.legRows(gaitAt(m_t))))
        fill(cell.row + MascotSprite::kBodyRows, cell.col, colourOf(cell.rgb));
    for (const MascotGridPosition& claw : figure.claws)
        fill(claw.row, claw.col, colourOf(figure.pawColor));
    if (!blinkAt(m_t)) {
        const QColor eye = colourOf(figure.eyeColor);
        for (int e : figure.eyeCols)
            for (int dr = 0; dr < 2; ++dr)
                for (int dc = 0; dc < 2; ++dc)
                    fill(figure.eyeRow + dr, e + dc, eye);
    }
}

void MascotPreviewView::drawMeme(QPainter& painter) {
    const QRectF area = QRectF(rect()).adjusted(kMemeInset, kMemeInset, -kMemeInset, -kMemeInset);
    if (m_defaultMeme) {
        const QImage& frame = m_defaultMeme->frame(m_t);
        if (frame.isNull() || frame.width() == 0 || frame.height() == 0)
            return;
        QSizeF fitted = QSizeF(frame.size()).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, frame);
        return;
    }
    painter.setFont(DormFonts::system(11));
    painter.setPen(ThemeEnvironment::resolve(RevizUvera::onBackgroundSoft(), this));
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, placeholderText());
}

} // namespace wobblefen
