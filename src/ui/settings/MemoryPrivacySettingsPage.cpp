#include "ui/settings/MemoryPrivacySettingsPage.h"

#include "coordinator/VovCoordinator.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/memory/CoordinatorMemorySheets.h"
#include "ui/memory/MemoryReviewView.h"
#include "ui/settings/SettingsInputs.h"
#include "ui/settings/SettingsViewState.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

QString daysText(qint64 days) {
    return QString::number(days) + QStringLiteral(" days");
}

} // namespace

const QList<std::pair<QString, QString>>& MemoryPrivacySettingsPage::askFirstClasses() {
    static const QList<std::pair<QString, QString>> classes{
        {QStringLiteral("calendar_write"), QStringLiteral("Ask before adding calendar events")},
        {QStringLiteral("reminder_write"), QStringLiteral("Ask before adding reminders")},
        {QStringLiteral("settings_change"), QStringLiteral("Ask before changing settings")},
    };
    return classes;
}

MemoryPrivacySettingsPage::MemoryPrivacySettingsPage(VovCoordinator& coordinator, SettingsViewState& state,
                                                     std::function<void()> saveExcludedApps, QWidget* parent)
    : SettingsForm(parent), m_coordinator(coordinator), m_state(state),
      m_saveExcludedApps(std::move(saveExcludedApps)),
      m_memorySheets(std::make_unique<CoordinatorMemorySheets>(coordinator)) {
    setObjectName(QStringLiteral("memoryPrivacyPage"));
    buildMemory();
    buildObservation();
    buildExcludedApps();
    buildAskFirst();
    buildActivityHistory();
    buildStoredInformation();
    buildWhatLeaves();

    connect(&m_coordinator, &VovCoordinator::settingsSnapshotChanged, this,
            &MemoryPrivacySettingsPage::syncSnapshot);
    connect(&m_coordinator, &VovCoordinator::isPausedChanged, this, &MemoryPrivacySettingsPage::syncPause);
    connect(&m_state, &SettingsViewState::changed, this, &MemoryPrivacySettingsPage::syncExcludedText);
    syncSnapshot();
    syncPause();
    syncExcludedText();
}

MemoryPrivacySettingsPage::~MemoryPrivacySettingsPage() {
    // The review sheet reads the coordinator through m_memorySheets: it goes first.
    delete m_memoryReview.data();
}

void MemoryPrivacySettingsPage::showEvent(QShowEvent* event) {
    SettingsForm::showEvent(event);
    // The pause may have run out, and memory changed, while the page was away.
    if (!event->spontaneous())
        m_coordinator.refresh();
}

// ---- Memory ----

void MemoryPrivacySettingsPage::buildMemory() {
    SettingsSection* section =
        addSection(QStringLiteral("Memory"), QStringLiteral("brain"), QStringLiteral("memorySection"));
    m_memoryToggle = new ToggleSwitch(QStringLiteral("Use memory"), section);
    m_memoryToggle->setObjectName(QStringLiteral("memoryToggle"));
    connect(m_memoryToggle, &QAbstractButton::clicked, this,
            [this] { setMemoryEnabled(!m_memoryToggle->isOn()); });
    section->addRow(m_memoryToggle);
    section->addRow(caption(QStringLiteral("Your wobbler remembers details between chats to make help more "
                                           "personal. Turned off, nothing new is learned and memories you've "
                                           "already got stay put until you delete them."),
                            section));
    QHBoxLayout* row = hRow(0);
    QPushButton* review = button(QStringLiteral("What your wobbler remembers\u2026"),
                                 QStringLiteral("memoryReviewButton"), section);
    connect(review, &QPushButton::clicked, this, &MemoryPrivacySettingsPage::openMemoryReview);
    row->addWidget(review);
    row->addStretch();
    section->addRow(row);
}

void MemoryPrivacySettingsPage::setMemoryEnabled(bool on) {
    // Turning memory off deletes nothing.
    m_coordinator.updateSettings([on](VovSettings& s) { s.memoryEnabled = on; });
}

void MemoryPrivacySettingsPage::openMemoryReview() {
    if (m_showMemoryReview && m_memoryReview) {
        m_memoryReview->raise();
        return;
    }
    auto* sheet = new MemoryReviewView(*m_memorySheets, this);
    sheet->setObjectName(QStringLiteral("memoryReviewSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_memoryReview = sheet;
    m_showMemoryReview = true;
    connect(sheet, &QDialog::finished, this, [this] { m_showMemoryReview = false; });
    sheet->open();
}

// ---- Observation ----

void MemoryPrivacySettingsPage::buildObservation() {
    SettingsSection* section = addSection(QStringLiteral("Observation"), QStringLiteral("eye"),
                                          QStringLiteral("observationSection"));

    m_notPausedRow = new QWidget(section);
    m_notPausedRow->setObjectName(QStringLiteral("observingRow"));
    auto* observing = new QHBoxLayout(m_notPausedRow);
    observing->setContentsMargins(0, 0, 0, 0);
    observing->setSpacing(8);
    auto* note =
        new KitLabel(QStringLiteral("Your wobbler notices which apps you use (names only) to give your "
                                    "companion context."),
                     RevizUvera::onBackgroundSoft(), DormFonts::system(12), m_notPausedRow);
    note->setWordWrap(true);
    observing->addWidget(note, 1, Qt::AlignVCenter);
    QPushButton* hour =
        button(QStringLiteral("Pause 1 hour"), QStringLiteral("pauseHourButton"), m_notPausedRow);
    connect(hour, &QPushButton::clicked, this, &MemoryPrivacySettingsPage::pauseForAnHour);
    observing->addWidget(hour, 0, Qt::AlignVCenter);
    QPushButton* pause = button(QStringLiteral("Pause"), QStringLiteral("pauseButton"), m_notPausedRow);
    connect(pause, &QPushButton::clicked, this, &MemoryPrivacySettingsPage::pauseIndefinitely);
    observing->addWidget(pause, 0, Qt::AlignVCenter);
    section->addRow(m_notPausedRow);

    m_pausedRow = new QWidget(section);
    m_pausedRow->setObjectName(QStringLiteral("pausedRow"));
    auto* paused = new QHBoxLayout(m_pausedRow);
    paused->setContentsMargins(0, 0, 0, 0);
    paused->setSpacing(8);
    paused->addWidget(new KitLabel(QStringLiteral("Paused"), RevizUvera::onBackgroundSoft(),
                                   DormFonts::system(13), m_pausedRow),
                      0, Qt::AlignVCenter);
    paused->addStretch();
    QPushButton* resume =
        button(QStringLiteral("Resume observation"), QStringLiteral("resumeObservationButton"), m_pausedRow);
    connect(resume, &QPushButton::clicked, this, &MemoryPrivacySettingsPage::resume);
    paused->addWidget(resume, 0, Qt::AlignVCenter);
    section->addRow(m_pausedRow);
}

void MemoryPrivacySettingsPage::pauseForAnHour() {
    m_coordinator.pauseObservation(m_coordinator.clock().now().addSecs(kPauseHourSeconds));
}

void MemoryPrivacySettingsPage::pauseIndefinitely() {
    m_coordinator.pauseObservation(std::nullopt);
}

void MemoryPrivacySettingsPage::resume() {
    m_coordinator.resumeObservation();
}

void MemoryPrivacySettingsPage::syncPause() {
    const bool paused = m_coordinator.isPaused();
    m_notPausedRow->setVisible(!paused);
    m_pausedRow->setVisible(paused);
}

// ---- Excluded apps ----

void MemoryPrivacySettingsPage::buildExcludedApps() {
    SettingsSection* section = addSection(QStringLiteral("Excluded apps"), QStringLiteral("eye.slash"),
                                          QStringLiteral("excludedAppsSection"));
    m_excludedEditor = new SettingsTextEditor(QStringLiteral("excludedAppsEditor"), section);
    m_excludedEditor->setFixedHeight(kExcludedEditorHeight);
    m_excludedEditor->setAccessibleName(QStringLiteral("Excluded apps"));
    m_excludedEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The window keeps the text; nothing is stored before "Save list".
    connect(m_excludedEditor, &QPlainTextEdit::textChanged, this,
            [this] { m_state.excludedText = m_excludedEditor->toPlainText(); });
    section->addRow(m_excludedEditor);
    QHBoxLayout* row = hRow(12);
    row->addWidget(
        caption(QStringLiteral("One bundle ID per line \u2014 these are never captured or screenshot. "
                               "Password managers are always excluded."),
                section),
        1, Qt::AlignVCenter);
    QPushButton* save =
        button(QStringLiteral("Save list"), QStringLiteral("saveExcludedAppsButton"), section);
    connect(save, &QPushButton::clicked, this, [this] { m_saveExcludedApps(); });
    row->addWidget(save, 0, Qt::AlignVCenter);
    section->addRow(row);
}

void MemoryPrivacySettingsPage::syncExcludedText() {
    // Written only when it differs, so the window's own echo of typing keeps the cursor.
    if (m_excludedEditor->toPlainText() != m_state.excludedText)
        m_excludedEditor->setPlainText(m_state.excludedText);
}

// ---- Ask first ----

void MemoryPrivacySettingsPage::buildAskFirst() {
    SettingsSection* section = addSection(QStringLiteral("Ask first"), QStringLiteral("hand.raised"),
                                          QStringLiteral("askFirstSection"));
    for (const auto& [actionClass, text] : askFirstClasses()) {
        auto* toggle = new ToggleSwitch(text, section);
        toggle->setObjectName(QStringLiteral("askFirst_") + actionClass);
        const QString key = actionClass;
        connect(toggle, &QAbstractButton::clicked, this,
                [this, key, toggle] { setAskFirst(key, !toggle->isOn()); });
        section->addRow(toggle);
        m_askFirst.insert(actionClass, toggle);
    }
    section->addRow(
        caption(QStringLiteral("When off, your wobbler does that kind of thing right after suggesting "
                               "it. Forgetting things always asks."),
                section));
}

bool MemoryPrivacySettingsPage::askFirst(const QString& actionClass) const {
    return m_coordinator.settingsSnapshot().actionConfirmations.value(actionClass, true);
}

void MemoryPrivacySettingsPage::setAskFirst(const QString& actionClass, bool ask) {
    m_coordinator.updateSettings(
        [actionClass, ask](VovSettings& s) { s.actionConfirmations[actionClass] = ask; });
}

// ---- Activity history, Stored information, What leaves this computer ----

void MemoryPrivacySettingsPage::buildActivityHistory() {
    SettingsSection* section =
        addSection(QStringLiteral("Activity history"), QStringLiteral("clock.arrow.circlepath"),
                   QStringLiteral("activityHistorySection"));
    QWidget* kept = labeledValue(QStringLiteral("Kept on this computer"), QString(),
                                 QStringLiteral("activityRetention"), section);
    m_retention = kept->findChild<KitLabel*>(QStringLiteral("activityRetention"));
    section->addRow(kept);
    QHBoxLayout* row = hRow(0);
    auto* remove = new SettingsDestructiveButton(QStringLiteral("Delete activity history\u2026"),
                                                 QStringLiteral("deleteActivityHistoryButton"), section);
    connect(remove, &QPushButton::clicked, this, &MemoryPrivacySettingsPage::deleteActivityHistory);
    row->addWidget(remove);
    row->addStretch();
    section->addRow(row);
}

void MemoryPrivacySettingsPage::deleteActivityHistory() {
    // At once, without asking; republishes by itself.
    QCoro::connect(m_coordinator.deleteActivityHistory(), &m_coordinator, [] {});
}

void MemoryPrivacySettingsPage::buildStoredInformation() {
    SettingsSection* section = addSection(QStringLiteral("Stored information"), QStringLiteral("trash"),
                                          QStringLiteral("storedInformationSection"));
    QHBoxLayout* row = hRow(0);
    auto* forget = new SettingsDestructiveButton(QStringLiteral("Forget everything\u2026"),
                                                 QStringLiteral("forgetEverythingButton"), section);
    connect(forget, &QPushButton::clicked, this, &MemoryPrivacySettingsPage::askForgetEverything);
    row->addWidget(forget);
    row->addStretch();
    section->addRow(row);
    section->addRow(
        caption(QStringLiteral("Permanently deletes everything your wobbler remembers about you and "
                               "your chat history. Settings, rules, and connections are kept."),
                section));
}

void MemoryPrivacySettingsPage::askForgetEverything() {
    if (m_showForgetConfirm && m_forgetConfirm) {
        m_forgetConfirm->raise();
        return;
    }
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("forgetConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    ThemeEnvironment::followPresenter(box);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Forget everything?"));
    box->setText(QStringLiteral("Forget everything?"));
    box->setInformativeText(QStringLiteral("This permanently deletes everything your wobbler remembers about "
                                           "you: all notes, patterns, reference "
                                           "memory, observations, summaries, sessions, and chat history. "
                                           "Settings, rules, API keys, and activity "
                                           "history are kept."));
    QPushButton* forget = box->addButton(QStringLiteral("Forget everything"), QMessageBox::DestructiveRole);
    forget->setObjectName(QStringLiteral("confirmForgetButton"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelForgetButton"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, forget](QAbstractButton* clicked) {
        if (clicked != forget)
            return;
        // Republishes by itself, and runs to the end if the page goes.
        QCoro::connect(m_coordinator.deleteAllMemory(), &m_coordinator, [] {});
    });
    connect(box, &QDialog::finished, this, [this] { m_showForgetConfirm = false; });
    m_forgetConfirm = box;
    m_showForgetConfirm = true;
    box->open();
}

void MemoryPrivacySettingsPage::buildWhatLeaves() {
    SettingsSection* section = addSection(QStringLiteral("What leaves this computer"),
                                          QStringLiteral("lock.shield"), QStringLiteral("whatLeavesSection"));
    section->addRow(caption(
        QStringLiteral(
            "Stored only on this computer: activity sessions, chat history, memories, rules, and "
            "settings.\n\nSent to Wobblefen cloud when you chat: your messages and the context needed "
            "to answer them \u2014 plus a single screenshot only when you explicitly choose \u201Clook "
            "at my screen\u201D.\n\nWhile a meeting recording you started is running, the captured "
            "window frames and meeting audio go to Wobblefen cloud to produce the notes."),
        section));
}

// ---- showing the published settings ----

void MemoryPrivacySettingsPage::syncSnapshot() {
    const VovSettings& settings = m_coordinator.settingsSnapshot();
    m_memoryToggle->setOn(settings.memoryEnabled);
    for (auto it = m_askFirst.cbegin(); it != m_askFirst.cend(); ++it)
        it.value()->setOn(askFirst(it.key()));
    m_retention->setText(daysText(settings.activityRetentionDays));
}

} // namespace wobblefen
