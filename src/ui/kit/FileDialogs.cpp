#include "ui/kit/FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace wobblefen {

namespace {

QFileDialog* makeDialog(QWidget* parent, const QString& nameFilter, const QString& objectName) {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setNameFilter(nameFilter);
    return dialog;
}

void answerOnAccept(QFileDialog* dialog, FileDialogs::Chosen chosen) {
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen = std::move(chosen)](const QString& file) {
                         if (!file.isEmpty() && chosen)
                             chosen(file);
                     });
    dialog->open();
}

} // namespace

void SystemFileDialogs::chooseFileToOpen(QWidget* parent, const QString& nameFilter, Chosen chosen) {
    QFileDialog* dialog = makeDialog(parent, nameFilter, QStringLiteral("openFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    answerOnAccept(dialog, std::move(chosen));
}

void SystemFileDialogs::chooseFileToSave(QWidget* parent, const QString& proposedName,
                                         const QString& nameFilter, Chosen chosen) {
    QFileDialog* dialog = makeDialog(parent, nameFilter, QStringLiteral("saveFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension still gets the filter's.
    const QString suffix = QFileInfo(proposedName).suffix();
    if (!suffix.isEmpty())
        dialog->setDefaultSuffix(suffix);
    dialog->selectFile(proposedName);
    answerOnAccept(dialog, std::move(chosen));
}

void SystemFileDialogs::chooseFolder(QWidget* parent, const QString& acceptLabel, Chosen chosen) {
    QFileDialog* dialog = makeDialog(parent, QString(), QStringLiteral("openFolderDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    answerOnAccept(dialog, std::move(chosen));
}

} // namespace wobblefen
