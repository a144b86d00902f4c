#pragma once

#include "memes/MemeFolder.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace wobblefen {

class KitLabel;
class StampedButton;
class VovCoordinator;

// The sheet that sends one of the user's own meme folders to the community catalogue as a pack
// for review: the pack's public name, a note for the reviewer, how many memes go up. On success it
// closes and then tells the opener the pack's name and the number of files sent.
class MemePackSubmissionSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;

    using Submitted = std::function<void(QString name, int files)>;

    MemePackSubmissionSheet(VovCoordinator& coordinator, MemeFolder folder, Submitted onSubmitted,
                            QWidget* parent = nullptr);

    // ---- state ----
    QString name() const;
    QString note() const;
    int taggedCount() const { return m_taggedCount; }
    int untaggedCount() const { return m_untaggedCount; }
    bool isSubmitting() const { return m_submitting; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // Not busy, something tagged to send and a name that is not blank.
    bool canSubmit() const;
    QString countLine() const;

    // Counts the folder's tagged and untagged memes; run once when the sheet is first shown.
    QCoro::Task<void> countEntries();
    // Sends the pack (the Submit button and Return do this while Submit is enabled).
    void submit();

    QLineEdit* nameField() const { return m_nameField; }
    QPlainTextEdit* noteField() const { return m_noteField; }
    StampedButton* submitButton() const { return m_submitButton; }

Q_SIGNALS:
    void countsReady();
    // A submission ended in failure and the sheet shows why.
    void submissionFailed();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> submitTask(QPointer<MemePackSubmissionSheet> self, QPointer<VovCoordinator> coordinator,
                                        QString folderID, std::optional<QString> note, Submitted onSubmitted);
    void sync();
    void fitNoteHeight();
    void fitHeight();

    QPointer<VovCoordinator> m_coordinator;
    MemeFolder m_folder;
    Submitted m_onSubmitted;
    int m_taggedCount = 0;
    int m_untaggedCount = 0;
    bool m_submitting = false;
    std::optional<QString> m_errorMessage;
    bool m_counted = false;

    QLineEdit* m_nameField = nullptr;
    QPlainTextEdit* m_noteField = nullptr;
    KitLabel* m_countLabel = nullptr;
    KitLabel* m_errorLabel = nullptr;
    StampedButton* m_submitButton = nullptr;
};

} // namespace wobblefen
