#include "memory/MemoryText.h"

namespace wobblefen::MemoryText {

namespace {

bool isPlainAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QString normalize(const QString& text) {
    // Composed after lower-casing, so that canonically equivalent texts give one key.
    const QString lowered =
        isPlainAscii(text) ? text.toLower() : text.toLower().normalized(QString::NormalizationForm_C);
    QString key;
    key.reserve(lowered.size());
    bool pendingSpace = false;
    for (QChar c : lowered) {
        if (c.isSpace()) {
            pendingSpace = !key.isEmpty();
            continue;
        }
        if (pendingSpace) {
            key.append(u' ');
            pendingSpace = false;
        }
        key.append(c);
    }
    return key;
}

QString trimmed(const QString& text) {
    return text.trimmed();
}

} // namespace wobblefen::MemoryText
