#pragma once

#include "records/AssistantRole.h"
#include "records/CompanionPersona.h"
#include "ui/settings/SettingsForm.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <optional>

class QSlider;

namespace wobblefen {

class KitLabel;
class MascotPreviewView;
class SegmentedPicker;
class SelectableCard;
class SettingsViewState;
class ToggleSwitch;
class VovCoordinator;

// The Companion page: the assistant's roles, the daily briefing, the persona, the desktop mascot
// (kind, colours and size, with a live preview) and meme mode with the meme library's sheets. The
// roles, persona, mascot kind and colour scheme are the settings window's state, filled from the
// stored settings when the window loads; until then a choice moves its control but stores
// nothing. The briefing and meme-mode switches show the published settings and always store.
class CompanionSettingsPage final : public SettingsForm {
    Q_OBJECT
public:
    static constexpr int kSizeSteps = 20; // the slider moves in steps of 1/20 = 0.05
    static constexpr double kMinSize = 0.5;
    static constexpr double kMaxSize = 2.0;

    CompanionSettingsPage(VovCoordinator& coordinator, SettingsViewState& state, QWidget* parent = nullptr);

    // "12 memes · 3 folders · 2 community packs" from the summary and the folder list.
    static QString memeFolderLine(const QString& summary, int ownFolders, int communityPacks);
    // A size as a whole percentage, halves rounded away from zero: 1.35 gives "135%".
    static QString percentText(double size);

    // ---- the page's own state, fresh with every page ----
    bool showMemeEditor() const { return m_showMemeEditor; }
    bool showMemeCommunity() const { return m_showMemeCommunity; }
    const std::optional<QString>& memeFolderLine() const { return m_memeFolderLine; }
    double mascotSize() const { return m_mascotSize; }
    QDialog* memeEditor() const { return m_memeEditor; }
    QDialog* memeCommunity() const { return m_memeCommunity; }

    // ---- what the controls do ----
    void toggleRole(AssistantRole role);
    void choosePersona(CompanionPersona persona);
    void chooseMascot(const QString& mascotID);
    void chooseColorScheme(const QString& schemeID);
    void setDailyBriefing(bool on);
    void setMemeMode(bool on);
    void openMemeEditor();
    void openMemeCommunity();
    void openMemesFolder();
    void reloadLibrary();
    void refreshMemeFolderLine();

    QSlider* sizeSlider() const { return m_sizeSlider; }
    KitLabel* sizeLabel() const { return m_sizeLabel; }
    MascotPreviewView* preview() const { return m_preview; }
    SegmentedPicker* kindPicker() const { return m_kindPicker; }
    // The swatch picker or the meme row, whichever the mascot kind shows.
    QWidget* mascotChoiceRow() const { return m_choiceRow; }
    QWidget* memeModeRows() const { return m_memeRows; }

private:
    void buildRoles();
    void buildBriefing();
    void buildPersonas();
    void buildMascot();
    void buildMemeMode();
    QWidget* makeChoiceRow(QWidget* parent);
    void sizeMoved(int step);
    void storeSize();
    void showSize();
    // Shows the window's state and the published settings.
    void syncState();
    void syncSnapshot();
    void syncMemeRows();

    VovCoordinator& m_coordinator;
    SettingsViewState& m_state;

    bool m_showMemeEditor = false;
    bool m_showMemeCommunity = false;
    QPointer<QDialog> m_memeEditor;
    QPointer<QDialog> m_memeCommunity;
    std::optional<QString> m_memeFolderLine;
    double m_mascotSize = 1.0;

    QHash<AssistantRole, SelectableCard*> m_roleCards;
    QHash<CompanionPersona, SelectableCard*> m_personaCards;
    ToggleSwitch* m_briefing = nullptr;
    MascotPreviewView* m_preview = nullptr;
    SegmentedPicker* m_kindPicker = nullptr;
    SettingsSection* m_mascotSection = nullptr;
    QWidget* m_choiceHost = nullptr;
    QWidget* m_choiceRow = nullptr;
    QString m_choiceKind;
    QSlider* m_sizeSlider = nullptr;
    KitLabel* m_sizeLabel = nullptr;
    ToggleSwitch* m_memeMode = nullptr;
    QWidget* m_memeRows = nullptr;
    KitLabel* m_libraryLine = nullptr;
    QWidget* m_lastReactionRow = nullptr;
    KitLabel* m_lastReaction = nullptr;
};

} // namespace wobblefen
