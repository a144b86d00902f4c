#include "ui/settings/CompanionSettingsPage.h"

#include "coordinator/VovCoordinator.h"
#include "memes/MemeFolder.h"
#include "memes/MemeLibrary.h"
#include "records/Mascot.h"
#include "records/MascotColorScheme.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/memes/MemeLibraryEditorView.h"
#include "ui/memes/community/MemeCommunityBrowserView.h"
#include "ui/memes/community/MemePackSubmissionSheet.h"
#include "ui/settings/ColorSchemeSwatchPicker.h"
#include "ui/settings/MascotPreviewView.h"
#include "ui/settings/SegmentedPicker.h"
#include "ui/settings/SelectableCard.h"
#include "ui/settings/SettingsViewState.h"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace wobblefen {

namespace {

const QString kMeme = QStringLiteral("meme");

QList<CompanionPersona> allPersonas() {
    QList<CompanionPersona> personas;
    for (const auto& [persona, name] : EnumNames<CompanionPersona>::names)
        personas.append(persona);
    return personas;
}

QString plural(int count, const QString& noun) {
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

CompanionSettingsPage::CompanionSettingsPage(VovCoordinator& coordinator, SettingsViewState& state,
                                             QWidget* parent)
    : SettingsForm(parent), m_coordinator(coordinator), m_state(state) {
    setObjectName(QStringLiteral("companionPage"));
    buildRoles();
    buildBriefing();
    buildPersonas();
    buildMascot();
    buildMemeMode();

    connect(&m_state, &SettingsViewState::changed, this, &CompanionSettingsPage::syncState);
    connect(&m_coordinator, &VovCoordinator::settingsSnapshotChanged, this, &CompanionSettingsPage::syncSnapshot);
    connect(&m_coordinator, &VovCoordinator::memeLibrarySummaryChanged, this,
            &CompanionSettingsPage::refreshMemeFolderLine);
    connect(&m_coordinator, &VovCoordinator::memeLastOutcomeChanged, this, &CompanionSettingsPage::syncMemeRows);
    // The size row comes on screen with the stored size.
    m_mascotSize = m_coordinator.settingsSnapshot().mascotSizeScale;
    showSize();
    refreshMemeFolderLine();
    syncSnapshot();
}

QString CompanionSettingsPage::memeFolderLine(const QString& summary, int ownFolders, int communityPacks) {
    const QString separator = QStringLiteral(" \u00B7 ");
    QString line = summary + separator + plural(ownFolders, QStringLiteral("folder"));
    if (communityPacks > 0)
        line += separator + plural(communityPacks, QStringLiteral("community pack"));
    return line;
}

QString CompanionSettingsPage::percentText(double size) {
    return QString::number(std::lround(size * 100)) + QLatin1Char('%');
}

// ---- Assistant roles, Daily briefing, Personality ----

void CompanionSettingsPage::buildRoles() {
    SettingsSection* section = addSection(QStringLiteral("Assistant roles"), QStringLiteral("checklist"),
                                          QStringLiteral("rolesSection"));
    for (AssistantRole role : userSelectableRoles()) {
        auto* card = new SelectableCard(m_state.roles.contains(role), displayName(role), tagline(role),
                                        std::nullopt, [this, role] { toggleRole(role); }, section);
        card->setObjectName(QStringLiteral("roleCard_") + enumName(role));
        section->addRow(card);
        m_roleCards.insert(role, card);
    }
}

void CompanionSettingsPage::buildBriefing() {
    SettingsSection* section =
        addSection(QStringLiteral("Daily briefing"), QStringLiteral("sunrise"), QStringLiteral("briefingSection"));
    m_briefing = new ToggleSwitch(QStringLiteral("Start my day with a briefing"), section);
    m_briefing->setObjectName(QStringLiteral("briefingToggle"));
    connect(m_briefing, &QAbstractButton::clicked, this, [this] { setDailyBriefing(!m_briefing->isOn()); });
    section->addRow(m_briefing);
    section->addRow(caption(QStringLiteral("The first time you open chat each day, your wobbler opens with "
                                           "what's due and what's on your schedule."),
                            section));
}

void CompanionSettingsPage::buildPersonas() {
    SettingsSection* section = addSection(QStringLiteral("Personality"), QStringLiteral("theatermasks"),
                                          QStringLiteral("personalitySection"));
    for (CompanionPersona persona : allPersonas()) {
        auto* card = new SelectableCard(m_state.persona == persona, displayName(persona), tagline(persona),
                                        sampleLine(persona), [this, persona] { choosePersona(persona); },
                                        section);
        card->setObjectName(QStringLiteral("personaCard_") + enumName(persona));
        section->addRow(card);
        m_personaCards.insert(persona, card);
    }
    section->addRow(caption(QStringLiteral("How the rurez talks, not what it does \u2014 roles above stay the "
                                           "same, and nothing remembered is affected."),
                            section));
}

void CompanionSettingsPage::toggleRole(AssistantRole role) {
    if (m_state.roles.contains(role))
        m_state.roles.remove(role);
    else
        m_state.roles.insert(role);
    m_state.notify();
    if (!m_state.hydrated)
        return;
    const QSet<AssistantRole> roles = m_state.roles;
    m_coordinator.updateSettings([roles](VovSettings& s) { s.roles = roles; });
}

void CompanionSettingsPage::choosePersona(CompanionPersona persona) {
    const CompanionPersona old = m_state.persona;
    if (old == persona)
        return;
    m_state.persona = persona;
    m_state.notify();
    // A value that only mirrors the stored one is never written back.
    if (!m_state.hydrated || persona == m_coordinator.settingsSnapshot().companionPersona)
        return;
    m_coordinator.updateSettings([persona](VovSettings& s) { s.companionPersona = persona; });
    m_coordinator.noteSelfChange(VovCoordinator::SelfIdentityChange::persona, displayName(old),
                                 displayName(persona));
}

void CompanionSettingsPage::setDailyBriefing(bool on) {
    m_coordinator.updateSettings([on](VovSettings& s) { s.dailyBriefingEnabled = on; });
}

// ---- Mascot ----

void CompanionSettingsPage::buildMascot() {
    m_mascotSection =
        addSection(QStringLiteral("Mascot"), QStringLiteral("pawprint"), QStringLiteral("mascotSection"));
    SettingsSection* section = m_mascotSection;

    QHBoxLayout* previewRow = hRow(0);
    m_preview = new MascotPreviewView(m_state.mascotID, m_state.colorSchemeID, &m_coordinator.memeLibrary(),
                                      m_coordinator.clock(), section);
    m_preview->setObjectName(QStringLiteral("mascotPreview"));
    previewRow->addStretch();
    previewRow->addWidget(m_preview);
    previewRow->addStretch();
    section->addRow(previewRow);

    QHBoxLayout* kindRow = hRow(12);
    kindRow->addWidget(label(QStringLiteral("Rurez"), section));
    QList<QPair<QString, QString>> kinds;
    for (Mascot kind : {Mascot::mouse, Mascot::axolotl, Mascot::meme})
        kinds.append({enumName(kind), displayName(kind)});
    m_kindPicker = new SegmentedPicker(kinds, m_state.mascotID, QStringLiteral("mascotKindPicker"), section);
    m_kindPicker->setAccessibleName(QStringLiteral("Rurez"));
    connect(m_kindPicker, &SegmentedPicker::picked, this, &CompanionSettingsPage::chooseMascot);
    kindRow->addWidget(m_kindPicker, 1);
    section->addRow(kindRow);

    m_choiceHost = new QWidget(section);
    auto* host = new QVBoxLayout(m_choiceHost);
    host->setContentsMargins(0, 0, 0, 0);
    m_choiceKind = m_state.mascotID;
    m_choiceRow = makeChoiceRow(m_choiceHost);
    host->addWidget(m_choiceRow);
    section->addRow(m_choiceHost);

    QHBoxLayout* sizeRow = hRow(12);
    sizeRow->addWidget(label(QStringLiteral("Size"), section));
    m_sizeSlider = new QSlider(Qt::Horizontal, section);
    m_sizeSlider->setObjectName(QStringLiteral("mascotSizeSlider"));
    m_sizeSlider->setAccessibleName(QStringLiteral("Size"));
    m_sizeSlider->setRange(int(kMinSize * kSizeSteps), int(kMaxSize * kSizeSteps));
    m_sizeSlider->setSingleStep(1);
    m_sizeSlider->setPageStep(2);
    connect(m_sizeSlider, &QSlider::valueChanged, this, &CompanionSettingsPage::sizeMoved);
    connect(m_sizeSlider, &QSlider::sliderReleased, this, &CompanionSettingsPage::storeSize);
    sizeRow->addWidget(m_sizeSlider, 1);
    m_sizeLabel = new KitLabel(QString(), RevizUvera::onBackgroundSoft(), DormFonts::system(12), section);
    m_sizeLabel->setObjectName(QStringLiteral("mascotSizeLabel"));
    m_sizeLabel->setFixedWidth(40);
    m_sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(m_sizeLabel);
    section->addRow(sizeRow);
    section->addRow(caption(
        QStringLiteral("How big the rurez is on your desktop. Applies when you let go of the slider."), section));
}

QWidget* CompanionSettingsPage::makeChoiceRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    if (m_state.mascotID != kMeme) {
        row->setObjectName(QStringLiteral("colorSchemeRow"));
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(SettingsSection::kRowSpacing);
        auto* picker = new ColorSchemeSwatchPicker(m_state.mascotID, m_state.colorSchemeID, row);
        connect(picker, &ColorSchemeSwatchPicker::selectionChanged, this,
                &CompanionSettingsPage::chooseColorScheme);
        column->addWidget(picker);
        column->addWidget(caption(
            QStringLiteral("Pick your desktop rurez and its colors. The change applies instantly."), row));
        return row;
    }
    row->setObjectName(QStringLiteral("memeMascotRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(caption(QStringLiteral("The rurez becomes your Default meme \u2014 pick it at the top of the "
                                           "meme library. The Sleeping slot right under it is optional."),
                            row),
                    1);
    QPushButton* open = button(QStringLiteral("Open meme library\u2026"), QStringLiteral("openMemeLibraryButton"), row);
    connect(open, &QPushButton::clicked, this, &CompanionSettingsPage::openMemeEditor);
    line->addWidget(open, 0, Qt::AlignVCenter);
    return row;
}

void CompanionSettingsPage::chooseMascot(const QString& mascotID) {
    const QString old = m_state.mascotID;
    if (old == mascotID)
        return;
    m_state.mascotID = mascotID;
    if (!m_state.hydrated || mascotID == enumName(userFacingMascot(m_coordinator.settingsSnapshot().mascot))) {
        m_state.notify();
        return;
    }
    const Mascot kind = userFacingMascot(mascotID);
    m_state.colorSchemeID = MascotColorScheme::schemes(kind).first().id;
    m_state.notify();
    const QString scheme = m_state.colorSchemeID;
    m_coordinator.updateSettings([mascotID, scheme](VovSettings& s) {
        s.mascot = mascotID;
        s.mascotColorScheme = scheme;
    });
    const Mascot oldKind = userFacingMascot(old);
    if (oldKind != kind)
        m_coordinator.noteSelfChange(VovCoordinator::SelfIdentityChange::form, enumName(oldKind), enumName(kind));
}

void CompanionSettingsPage::chooseColorScheme(const QString& schemeID) {
    if (m_state.colorSchemeID == schemeID)
        return;
    m_state.colorSchemeID = schemeID;
    m_state.notify();
    if (!m_state.hydrated || schemeID == m_coordinator.settingsSnapshot().mascotColorScheme)
        return;
    m_coordinator.updateSettings([schemeID](VovSettings& s) { s.mascotColorScheme = schemeID; });
}

void CompanionSettingsPage::sizeMoved(int step) {
    m_mascotSize = double(step) / kSizeSteps;
    showSize();
    // A move by keyboard or a click on the track ends at once; a drag ends when it is let go.
    if (!m_sizeSlider->isSliderDown())
        storeSize();
}

void CompanionSettingsPage::storeSize() {
    if (!m_state.hydrated)
        return;
    const double size = m_mascotSize;
    m_coordinator.updateSettings([size](VovSettings& s) { s.mascotSizeScale = size; });
}

void CompanionSettingsPage::showSize() {
    m_sizeLabel->setText(percentText(m_mascotSize));
    if (!m_sizeSlider->isSliderDown()) {
        const QSignalBlocker quiet(m_sizeSlider);
        m_sizeSlider->setValue(int(std::lround(m_mascotSize * kSizeSteps)));
    }
}

// ---- Meme mode ----

void CompanionSettingsPage::buildMemeMode() {
    SettingsSection* section = addSection(QStringLiteral("Meme mode"), QStringLiteral("photo.on.rectangle.angled"),
                                          QStringLiteral("memeModeSection"));
    m_memeMode = new ToggleSwitch(QStringLiteral("React with memes"), section);
    m_memeMode->setObjectName(QStringLiteral("memeModeToggle"));
    connect(m_memeMode, &QAbstractButton::clicked, this, [this] { setMemeMode(!m_memeMode->isOn()); });
    section->addRow(m_memeMode);

    m_memeRows = new QWidget(section);
    m_memeRows->setObjectName(QStringLiteral("memeModeRows"));
    auto* rows = new QVBoxLayout(m_memeRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(SettingsSection::kRowSpacing);
    QWidget* library = labeledValue(QStringLiteral("Library"), QString(), QStringLiteral("memeLibraryLine"), m_memeRows);
    m_libraryLine = library->findChild<KitLabel*>(QStringLiteral("memeLibraryLine"));
    rows->addWidget(library);
    m_lastReactionRow =
        labeledValue(QStringLiteral("Last reaction"), QString(), QStringLiteral("memeLastReaction"), m_memeRows);
    m_lastReaction = m_lastReactionRow->findChild<KitLabel*>(QStringLiteral("memeLastReaction"));
    rows->addWidget(m_lastReactionRow);

    QHBoxLayout* sheets = hRow(12);
    QPushButton* edit = button(QStringLiteral("Edit library\u2026"), QStringLiteral("editMemeLibraryButton"), m_memeRows);
    connect(edit, &QPushButton::clicked, this, &CompanionSettingsPage::openMemeEditor);
    sheets->addWidget(edit);
    QPushButton* community =
        button(QStringLiteral("Community memes\u2026"), QStringLiteral("communityMemesButton"), m_memeRows);
    connect(community, &QPushButton::clicked, this, &CompanionSettingsPage::openMemeCommunity);
    sheets->addWidget(community);
    sheets->addStretch();
    rows->addLayout(sheets);

    QHBoxLayout* folder = hRow(12);
    QPushButton* open = button(QStringLiteral("Open memes folder"), QStringLiteral("openMemesFolderButton"), m_memeRows);
    connect(open, &QPushButton::clicked, this, &CompanionSettingsPage::openMemesFolder);
    folder->addWidget(open);
    QPushButton* reload = button(QStringLiteral("Reload library"), QStringLiteral("reloadMemeLibraryButton"), m_memeRows);
    connect(reload, &QPushButton::clicked, this, &CompanionSettingsPage::reloadLibrary);
    folder->addWidget(reload);
    folder->addStretch();
    rows->addLayout(folder);
    section->addRow(m_memeRows);

    section->addRow(caption(
        QStringLiteral("After a chat reply, a small classifier judges the mood of the exchange and your rurez "
                       "briefly becomes a matching meme. Curate the library yourself in the editor: organize "
                       "memes into folders, drop images or GIFs onto an emotion section to tag them \u2014 or "
                       "subscribe to community packs."),
        section));
}

void CompanionSettingsPage::setMemeMode(bool on) {
    m_coordinator.updateSettings([on](VovSettings& s) { s.memeModeEnabled = on; });
}

void CompanionSettingsPage::openMemeEditor() {
    if (m_showMemeEditor && m_memeEditor) {
        m_memeEditor->raise();
        return;
    }
    auto* editor = new MemeLibraryEditorView(m_coordinator.memeOperations(), this);
    editor->setObjectName(QStringLiteral("memeEditorSheet"));
    // The editor's own community and pack submission sheets.
    VovCoordinator* coordinator = &m_coordinator;
    editor->setCommunityBrowserFactory(
        [coordinator](QWidget* parent) -> QDialog* { return new MemeCommunityBrowserView(*coordinator, parent); });
    editor->setSubmissionFactory([coordinator](QWidget* parent, const MemeFolder& folder,
                                               std::function<void(QString, int)> submitted) -> QDialog* {
        return new MemePackSubmissionSheet(*coordinator, folder, std::move(submitted), parent);
    });
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_memeEditor = editor;
    m_showMemeEditor = true;
    connect(editor, &QDialog::finished, this, [this] { m_showMemeEditor = false; });
    editor->open();
}

void CompanionSettingsPage::openMemeCommunity() {
    if (m_showMemeCommunity && m_memeCommunity) {
        m_memeCommunity->raise();
        return;
    }
    auto* browser = new MemeCommunityBrowserView(m_coordinator, this);
    browser->setObjectName(QStringLiteral("memeCommunitySheet"));
    browser->setAttribute(Qt::WA_DeleteOnClose);
    m_memeCommunity = browser;
    m_showMemeCommunity = true;
    connect(browser, &QDialog::finished, this, [this] { m_showMemeCommunity = false; });
    browser->open();
}

void CompanionSettingsPage::openMemesFolder() {
    // The desktop's file manager shows it; nothing is said when that fails.
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_coordinator.memeLibrary().userDirectory()));
}

void CompanionSettingsPage::reloadLibrary() {
    // The coordinator publishes the new summary; an unchanged one leaves the line as it is.
    QCoro::connect(m_coordinator.reloadMemeLibrary(), &m_coordinator, [] {});
}

void CompanionSettingsPage::refreshMemeFolderLine() {
    int own = 0;
    int community = 0;
    for (const MemeFolder& folder : m_coordinator.memeFolders())
        ++(folder.isCommunity ? community : own);
    m_memeFolderLine = memeFolderLine(m_coordinator.memeLibrarySummary(), own, community);
    syncMemeRows();
}

// ---- showing the state ----

void CompanionSettingsPage::syncState() {
    for (auto it = m_roleCards.cbegin(); it != m_roleCards.cend(); ++it)
        it.value()->setSelected(m_state.roles.contains(it.key()));
    for (auto it = m_personaCards.cbegin(); it != m_personaCards.cend(); ++it)
        it.value()->setSelected(it.key() == m_state.persona);
    m_kindPicker->setSelection(m_state.mascotID);
    m_preview->setMascot(m_state.mascotID, m_state.colorSchemeID);
    if (userFacingMascot(m_choiceKind) != userFacingMascot(m_state.mascotID)) {
        // Replaced after the click that got here has finished with the old row.
        m_choiceRow->hide();
        m_choiceRow->deleteLater();
        m_choiceKind = m_state.mascotID;
        m_choiceRow = makeChoiceRow(m_choiceHost);
        m_choiceHost->layout()->addWidget(m_choiceRow);
    } else if (auto* picker = m_choiceRow->findChild<ColorSchemeSwatchPicker*>()) {
        picker->setSelection(m_state.colorSchemeID);
    }
}

void CompanionSettingsPage::syncSnapshot() {
    const VovSettings& settings = m_coordinator.settingsSnapshot();
    m_briefing->setOn(settings.dailyBriefingEnabled);
    m_memeMode->setOn(settings.memeModeEnabled);
    // A size changed elsewhere moves the slider; a rounding difference does not.
    if (std::abs(settings.mascotSizeScale - m_mascotSize) > 0.001) {
        m_mascotSize = settings.mascotSizeScale;
        showSize();
    }
    syncMemeRows();
}

void CompanionSettingsPage::syncMemeRows() {
    m_memeRows->setVisible(m_coordinator.settingsSnapshot().memeModeEnabled);
    m_libraryLine->setText(m_memeFolderLine.value_or(m_coordinator.memeLibrarySummary()));
    const std::optional<QString>& outcome = m_coordinator.memeLastOutcome();
    m_lastReactionRow->setVisible(outcome.has_value());
    m_lastReaction->setText(outcome.value_or(QString()));
}

} // namespace wobblefen
