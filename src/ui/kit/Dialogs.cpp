#include "ui/kit/Dialogs.h"

#include "ui/kit/ThemeEnvironment.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QMessageBox>

namespace wobblefen {

namespace {

// Hears how a dialog ended: its result, or Rejected when it was destroyed without an answer (its
// window went), so an awaiting task always resumes.
class DialogOutcome final : public QObject {
    Q_OBJECT
public:
    explicit DialogOutcome(QDialog* dialog) {
        connect(dialog, &QDialog::finished, this, &DialogOutcome::ended);
        connect(dialog, &QObject::destroyed, this, [this] { Q_EMIT ended(QDialog::Rejected); });
    }

Q_SIGNALS:
    void ended(int result);
};

} // namespace

QCoro::Task<std::optional<QString>> WidgetDialogs::chooseSaveFile(QPointer<QWidget> parent,
                                                                  QString suggestedName) {
    if (!parent)
        co_return std::nullopt;
    // Owned by the window it is shown over, so it goes with it.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("saveFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    DialogOutcome outcome(dialog);
    dialog->open();
    const int result = co_await qCoro(&outcome, &DialogOutcome::ended);
    if (!dialog || result != QDialog::Accepted)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        co_return std::nullopt;
    co_return files.first();
}

void WidgetDialogs::showError(QPointer<QWidget> parent, QString message) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("errorDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    ThemeEnvironment::followPresenter(box);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

} // namespace wobblefen

#include "Dialogs.moc"
