// The coordinator's operations whose work lives in an operation family: each is a one-line
// forward, so the views and the app shell keep calling the coordinator.
#include "coordinator/VovCoordinator.h"

#include "coordinator/CheckInOperations.h"
#include "coordinator/CloudSyncOperations.h"
#include "coordinator/DiagnosticsOperations.h"
#include "coordinator/IntegrationOperations.h"
#include "coordinator/MeetingNotesControl.h"
#include "coordinator/ModeOperations.h"
#include "coordinator/UserCommands.h"

namespace wobblefen {

// ---- mode and observation pause ----------------------------------------------------------------

void VovCoordinator::setMode(CoachMode mode) {
    m_modes->setMode(mode);
}

void VovCoordinator::pauseObservation(const std::optional<QDateTime>& until) {
    m_modes->pauseObservation(until);
}

void VovCoordinator::resumeObservation() {
    m_modes->resumeObservation();
}

void VovCoordinator::setTemporaryMode(CoachMode mode, qint64 minutes) {
    m_modes->setTemporaryMode(mode, minutes);
}

void VovCoordinator::restoreTemporaryModeRevert(const QDateTime& now) {
    m_modes->restoreTemporaryModeRevert(now);
}

void VovCoordinator::cancelModeRevert() {
    m_modes->cancelModeRevert();
}

// ---- diagnostics ------------------------------------------------------------------------------

const DiagnosticsInfo& VovCoordinator::diagnostics() const {
    return m_diagnostics->diagnostics();
}

bool VovCoordinator::isBuildingDiagnostics() const {
    return m_diagnostics->isBuilding();
}

// ---- proactive check-ins -----------------------------------------------------------------------

QCoro::Task<SituationSnapshot> VovCoordinator::buildSituation() {
    return m_checkIns->buildSituation();
}

QCoro::Task<QString> VovCoordinator::composeIntervention(AccountabilityRule rule, double durationSeconds) {
    return m_checkIns->composeIntervention(std::move(rule), durationSeconds);
}

QCoro::Task<void> VovCoordinator::deliverDailyBriefingIfDue(QDateTime now) {
    return m_checkIns->deliverDailyBriefingIfDue(std::move(now));
}

QCoro::Task<void> VovCoordinator::checkDeadlineReminder(QDateTime now) {
    return m_checkIns->checkDeadlineReminder(std::move(now));
}

QCoro::Task<void> VovCoordinator::checkClassroomDeadlineReminder(QDateTime now) {
    return m_checkIns->checkClassroomDeadlineReminder(std::move(now));
}

// ---- the school and calendar integrations ------------------------------------------------------

QCoro::Task<QString> VovCoordinator::syncCanvasNow() {
    return m_integrations->syncCanvasNow();
}

QCoro::Task<void> VovCoordinator::saveCanvasAPIToken(QString token) {
    return m_integrations->saveCanvasAPIToken(std::move(token));
}

QCoro::Task<QString> VovCoordinator::syncClassroomNow() {
    return m_integrations->syncClassroomNow();
}

QCoro::Task<void> VovCoordinator::saveClassroomAccessToken(QString token) {
    return m_integrations->saveClassroomAccessToken(std::move(token));
}

QCoro::Task<void> VovCoordinator::requestCalendarAccess() {
    return m_integrations->requestCalendarAccess();
}

QCoro::Task<void> VovCoordinator::requestRemindersAccess() {
    return m_integrations->requestRemindersAccess();
}

QString VovCoordinator::noCanvasTokenText() {
    return IntegrationOperations::noCanvasTokenText();
}

QString VovCoordinator::noClassroomAccessText() {
    return IntegrationOperations::noClassroomAccessText();
}

bool VovCoordinator::isCanvasSyncRunning() const {
    return m_integrations->isCanvasSyncRunning();
}

bool VovCoordinator::isClassroomSyncRunning() const {
    return m_integrations->isClassroomSyncRunning();
}

const CanvasSyncState& VovCoordinator::canvasStatus() const {
    return m_integrations->canvasStatus();
}

const ClassroomSyncState& VovCoordinator::classroomStatus() const {
    return m_integrations->classroomStatus();
}

const CalendarSyncState& VovCoordinator::calendarStatus() const {
    return m_integrations->calendarStatus();
}

PermissionState VovCoordinator::calendarPermission() const {
    return m_integrations->calendarPermission();
}

PermissionState VovCoordinator::remindersPermission() const {
    return m_integrations->remindersPermission();
}

// ---- cloud sync ---------------------------------------------------------------------------------

const SyncState& VovCoordinator::cloudSyncStatus() const {
    return m_cloudSync->status();
}

QCoro::Task<void> VovCoordinator::syncTick(QDateTime now) {
    return m_cloudSync->syncTick(std::move(now));
}

QCoro::Task<QString> VovCoordinator::syncNow() {
    return m_cloudSync->syncNow();
}

// ---- meeting notes ------------------------------------------------------------------------------

std::optional<QUrl> VovCoordinator::notesBackendURL(const QString& backendBaseUrl) {
    return MeetingNotesControl::notesBackendURL(backendBaseUrl);
}

void VovCoordinator::startMeetingNotes(CaptureTarget target) {
    m_meetingNotes->startMeetingNotes(target);
}

QCoro::Task<void> VovCoordinator::stopMeetingNotes(bool discard) {
    return m_meetingNotes->stopMeetingNotes(discard);
}

void VovCoordinator::resumeMeetingNotes() {
    m_meetingNotes->resumeMeetingNotes();
}

void VovCoordinator::refreshNotesProgress() {
    m_meetingNotes->refreshNotesProgress();
}

void VovCoordinator::refreshMeetingTargetAvailability() {
    m_meetingNotes->refreshMeetingTargetAvailability();
}

void VovCoordinator::refreshMeetingsList() {
    m_meetingNotes->refreshMeetingsList();
}

void VovCoordinator::dismissCompletedMeeting() {
    m_meetingNotes->dismissCompletedMeeting();
}

const NoteTakerProgress& VovCoordinator::notesProgress() const {
    return m_meetingNotes->notesProgress();
}

const std::optional<MeetingRecord>& VovCoordinator::completedMeeting() const {
    return m_meetingNotes->completedMeeting();
}

const QMap<CaptureTarget, bool>& VovCoordinator::meetingTargetAvailability() const {
    return m_meetingNotes->meetingTargetAvailability();
}

bool VovCoordinator::notesBackendAvailable() const {
    return m_meetingNotes->notesBackendAvailable();
}

bool VovCoordinator::isFollowingNotesProgress() const {
    return m_meetingNotes->isFollowingNotesProgress();
}

const QList<MeetingRecord>& VovCoordinator::meetingRecords() const {
    return m_meetingNotes->meetingRecords();
}

// ---- the user's commands on rules, memory, sessions and setup flags ------------------------------

QCoro::Task<void> VovCoordinator::saveRule(AccountabilityRule rule) {
    return m_commands->saveRule(std::move(rule));
}

QCoro::Task<void> VovCoordinator::deleteRule(QUuid id) {
    return m_commands->deleteRule(id);
}

QCoro::Task<void> VovCoordinator::setRuleEnabled(bool enabled, QUuid id) {
    return m_commands->setRuleEnabled(enabled, id);
}

QCoro::Task<void> VovCoordinator::deleteNote(QUuid id) {
    return m_commands->deleteNote(id);
}

QCoro::Task<void> VovCoordinator::correctNote(QUuid id, QString newText) {
    return m_commands->correctNote(id, std::move(newText));
}

QCoro::Task<void> VovCoordinator::deleteAllMemory() {
    return m_commands->deleteAllMemory();
}

QCoro::Task<QString> VovCoordinator::exportMemoryText() {
    return m_commands->exportMemoryText();
}

QCoro::Task<void> VovCoordinator::deleteActivityHistory() {
    return m_commands->deleteActivityHistory();
}

QCoro::Task<void> VovCoordinator::startNewSession() {
    return m_commands->startNewSession();
}

QCoro::Task<void> VovCoordinator::deleteObservation(QUuid id) {
    return m_commands->deleteObservation(id);
}

QCoro::Task<void> VovCoordinator::deleteReferenceItem(QUuid id) {
    return m_commands->deleteReferenceItem(id);
}

QCoro::Task<void> VovCoordinator::confirmSection(QString path) {
    return m_commands->confirmSection(std::move(path));
}

QCoro::Task<void> VovCoordinator::rejectSection(QString path) {
    return m_commands->rejectSection(std::move(path));
}

QCoro::Task<std::optional<ReferenceSection>> VovCoordinator::readReferenceSection(QString path) {
    return m_commands->readReferenceSection(std::move(path));
}

QCoro::Task<std::optional<ExpandedPeriod>> VovCoordinator::expandPeriod(QUuid id) {
    return m_commands->expandPeriod(id);
}

QCoro::Task<void> VovCoordinator::recordInterventionOutcome(QUuid recordID, InterventionOutcome outcome,
                                                            std::optional<QString> userResponse) {
    return m_commands->recordInterventionOutcome(recordID, outcome, std::move(userResponse));
}

QCoro::Task<void> VovCoordinator::requestScreenCapturePermission() {
    return m_commands->requestScreenCapturePermission();
}

QCoro::Task<void> VovCoordinator::markOnboardingComplete() {
    return m_commands->markOnboardingComplete();
}

void VovCoordinator::clearPendingMemoryPulls() {
    m_commands->clearPendingMemoryPulls();
}

const QStringList& VovCoordinator::memoryFileNames() {
    return UserCommands::memoryFileNames();
}

quint64 VovCoordinator::wipeGeneration() const {
    return m_commands->wipeGeneration();
}

} // namespace wobblefen
