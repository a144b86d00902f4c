#pragma once

#include "platform/ScreenCaptureError.h"
#include "platform/ScreenCapturing.h"

#include <QList>
#include <QSet>
#include <QString>

#include <deque>
#include <exception>
#include <variant>

namespace wobblefen::test {

// A screen capturer that answers from a script: each capture takes the next scripted screenshot or
// error, or, with nothing scripted, a small default screenshot. Records what it was asked.
class FakeScreenCapturer final : public ScreenCapturing {
public:
    static CapturedScreenshot screenshot(const QString& description = QStringLiteral("Safari window: docs")) {
        return CapturedScreenshot{QByteArray("\xFF\xD8\xFFjpeg-", 8) + description.toUtf8(), description};
    }

    void enqueue(CapturedScreenshot shot) { m_script.emplace_back(std::move(shot)); }
    void enqueueError(std::exception_ptr error) { m_script.emplace_back(std::move(error)); }
    void enqueueError(const ScreenCaptureError& error) { enqueueError(std::make_exception_ptr(error)); }

    QCoro::Task<CapturedScreenshot> captureForCurrentContext(QSet<QString> excludedBundleIDs) override {
        m_calls << excludedBundleIDs;
        if (m_script.empty())
            co_return screenshot();
        auto next = std::move(m_script.front());
        m_script.pop_front();
        if (auto* error = std::get_if<std::exception_ptr>(&next))
            std::rethrow_exception(*error);
        co_return std::get<CapturedScreenshot>(std::move(next));
    }

    // The excluded set of each capture, in order.
    const QList<QSet<QString>>& calls() const { return m_calls; }

private:
    std::deque<std::variant<CapturedScreenshot, std::exception_ptr>> m_script;
    QList<QSet<QString>> m_calls;
};

} // namespace wobblefen::test
