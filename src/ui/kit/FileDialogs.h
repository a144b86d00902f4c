#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace wobblefen {

// The file choosers a screen asks the user through. Both return at once: the chooser is shown
// window-modal over `parent`, and `chosen` is called with the picked path only when the user
// picked one (never on cancel). Screens take an instance so that tests can answer in their place.
class FileDialogs {
public:
    using Chosen = std::function<void(const QString& path)>;

    virtual ~FileDialogs() = default;

    // One existing file matching `nameFilter` ("Meme packs (*.zip)"); folders cannot be chosen.
    virtual void chooseFileToOpen(QWidget* parent, const QString& nameFilter, Chosen chosen) = 0;
    // A destination, proposing `proposedName` in the chooser's current folder.
    virtual void chooseFileToSave(QWidget* parent, const QString& proposedName, const QString& nameFilter,
                                  Chosen chosen) = 0;
    // One existing folder; files cannot be chosen. `acceptLabel` names the confirm button.
    virtual void chooseFolder(QWidget* parent, const QString& acceptLabel, Chosen chosen) = 0;
};

// The desktop's own file choosers (QFileDialog, opened with open()).
class SystemFileDialogs final : public FileDialogs {
public:
    void chooseFileToOpen(QWidget* parent, const QString& nameFilter, Chosen chosen) override;
    void chooseFileToSave(QWidget* parent, const QString& proposedName, const QString& nameFilter,
                          Chosen chosen) override;
    void chooseFolder(QWidget* parent, const QString& acceptLabel, Chosen chosen) override;
};

} // namespace wobblefen
