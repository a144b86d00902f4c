#pragma once

#include "ui/kit/FileDialogs.h"

#include <QList>

#include <optional>

namespace wobblefen::test {

// Answers every file chooser at once with `answer` (nothing: the user cancelled) and notes what
// each one was asked.
class FakeFileDialogs final : public FileDialogs {
public:
    struct Request {
        bool save = false;
        QString nameFilter;
        QString proposedName;
        bool folder = false;
        QString acceptLabel;
    };

    void chooseFileToOpen(QWidget*, const QString& nameFilter, Chosen chosen) override {
        requests.append({false, nameFilter, {}});
        if (answer)
            chosen(*answer);
    }
    void chooseFileToSave(QWidget*, const QString& proposedName, const QString& nameFilter,
                          Chosen chosen) override {
        requests.append({true, nameFilter, proposedName});
        if (answer)
            chosen(*answer);
    }

    void chooseFolder(QWidget*, const QString& acceptLabel, Chosen chosen) override {
        requests.append({false, {}, {}, true, acceptLabel});
        if (answer)
            chosen(*answer);
    }

    std::optional<QString> answer;
    QList<Request> requests;
};

} // namespace wobblefen::test
