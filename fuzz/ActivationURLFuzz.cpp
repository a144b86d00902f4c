// Feeds arbitrary text to the reader of the sign-in hand-off URL (what the desktop passes the app
// for a wobblefen:// link). Aborts when an accepted URL breaks what the reader promises: a
// non-empty trimmed code, the same answer from each entry point, and a code and state that read
// back the same from a URL built of them.
#include "account/ActivationURL.h"

#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wobblefen;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool isTrimmed(const QString& text) {
    return text.isEmpty() || (!text.front().isSpace() && !text.back().isSpace());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const std::optional<AuthHandoff> found = ActivationURL::handoff(text);
    const std::optional<QString> code = ActivationURL::authCode(text);
    check(found.has_value() == code.has_value());
    ActivationURL::handoff(QUrl(text)); // the lenient parse of the same text
    if (!found)
        return 0;
    check(*code == found->code);
    check(!found->code.isEmpty() && isTrimmed(found->code) && isTrimmed(found->state));
    check(ActivationURL::handoff(QUrl(text, QUrl::StrictMode)) == found);

    const QString rebuilt =
        QStringLiteral("wobblefen://auth?code=") + QString::fromLatin1(QUrl::toPercentEncoding(found->code)) +
        QStringLiteral("&state=") + QString::fromLatin1(QUrl::toPercentEncoding(found->state));
    check(ActivationURL::handoff(rebuilt) == found);
    return 0;
}
