#pragma once

#include <QAbstractAnimation>
#include <QCoreApplication>

namespace wobblefen::test {

// Drives the application's animations by steps the test takes instead of by the wall clock: an
// animation is exactly as far along as the test has moved it, however busy the machine is. While
// one exists, animations move only in step().
class SteppedAnimations final : public QAnimationDriver {
public:
    SteppedAnimations() { install(); }
    ~SteppedAnimations() override { uninstall(); }
    SteppedAnimations(const SteppedAnimations&) = delete;
    SteppedAnimations& operator=(const SteppedAnimations&) = delete;

    qint64 elapsed() const override { return m_elapsed; }

    // Lets the animations started since the last step begin (Qt starts them from the event loop, in
    // two passes), then moves them on by `ms`.
    void step(int ms) {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        m_elapsed += ms;
        advance();
    }

protected:
    // Each run of animations counts from its own start, as Qt's own driver does.
    void start() override {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsed = 0;
};

} // namespace wobblefen::test
