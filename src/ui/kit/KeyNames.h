#pragma once

#include <QTranslator>

namespace wobblefen {

// Names the keys in the shortcuts Qt shows (a menu's shortcut column, a key sequence as native
// text) the way this desktop's own texts do: the key Qt calls "Meta" is "Super" here, as in the
// setup's hot-key hints. Installed on the application for as long as it lives; every other text
// passes through untouched.
class KeyNames final : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

} // namespace wobblefen
