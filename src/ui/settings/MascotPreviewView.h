#pragma once

#include "core/Clock.h"
#include "memes/MemeAnimation.h"
#include "records/MascotSprite.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace wobblefen {

struct Meme;
class MemeLibrary;

// The small framed picture of the mascot on the companion page and in the setup assistant: the
// chosen kind in its colour scheme, walking slowly and blinking in step with the wall clock, or,
// for the kind "meme", the meme in the library's Default slot. It redraws the sprite itself; the
// box is light paper in both themes. Paused to one still frame under reduce motion, and while
// hidden.
class MascotPreviewView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 120;
    static constexpr int kHeight = 90;
    static constexpr int kColumns = 16;
    static constexpr int kRows = 8;
    static constexpr int kWalkStepMs = 220;
    static constexpr int kMemeStepMs = 100;
    static constexpr double kBlinkSeconds = 0.18;
    static constexpr double kBlinkPeriodSeconds = 4;
    static constexpr int kMemeInset = 6;

    // `memeLibrary` may be null; it and `clock` must outlive the view.
    MascotPreviewView(const QString& mascotID, const QString& colorSchemeID, MemeLibrary* memeLibrary,
                      const Clock& clock = Clock::system(), QWidget* parent = nullptr);

    const QString& mascotID() const { return m_mascotID; }
    const QString& colorSchemeID() const { return m_colorSchemeID; }
    // Shows another mascot or scheme; a loaded Default meme is kept.
    void setMascot(const QString& mascotID, const QString& colorSchemeID);

    // The recoloured sprite drawn for the ids, as the desktop mascot shows them.
    MascotSprite sprite() const;
    bool showsMeme() const;
    const std::optional<MemeAnimation>& defaultMeme() const { return m_defaultMeme; }
    // The text shown while the Default slot has no meme.
    static QString placeholderText();

    // Seconds from 1 January 2001 00:00:00 UTC: the walk and the blink follow this clock.
    static double referenceSeconds(const QDateTime& at);
    static MascotGait gaitAt(double t);
    static bool blinkAt(double t);
    // The 16 by 8 grid of whole-pixel cells centred in `area`.
    static QRect gridRect(QSize area);

    // The time the picture shows, in reference seconds.
    double shownTime() const { return m_t; }
    bool isAnimating() const { return m_timer.isActive(); }

    // Reads the Default-slot meme from the library (reloading it first when its files changed).
    QCoro::Task<void> loadDefaultMeme();

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();
    void updateTimer();
    static QCoro::Task<void> load(QPointer<MascotPreviewView> view, QPointer<MemeLibrary> library);
    void drawPixels(QPainter& painter);
    void drawMeme(QPainter& painter);

    QString m_mascotID;
    QString m_colorSchemeID;
    QPointer<MemeLibrary> m_library;
    const Clock& m_clock;
    std::optional<MemeAnimation> m_defaultMeme;
    QTimer m_timer;
    double m_t = 0;
};

} // namespace wobblefen
