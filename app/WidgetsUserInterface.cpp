#include "app/WidgetsUserInterface.h"

#include "app/ErrorReport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace tabulo {

void WidgetsUserInterface::MessageBox(QWidget* owner, const QString& caption,
                                      const QString& text, Icon icon)
{
    QMessageBox box(icon == Icon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
                    text, QMessageBox::Ok, owner);
    box.exec();
}

void WidgetsUserInterface::ReportError(QWidget* owner, const QString& message)
{
    MessageBox(owner, ErrorReportTitle(QCoreApplication::applicationFilePath()),
               ErrorReportText(message), Icon::Stop);
}

QStringList WidgetsUserInterface::OpenFileNames(QWidget* owner, const QString& filter,
                                                const QString& initialName)
{
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(filter);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    if (!initialName.isEmpty())
        dialog.selectFile(initialName);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString WidgetsUserInterface::ExistingFolder(QWidget* owner, const QString& title,
                                             const QString& initialFolder)
{
    return QFileDialog::getExistingDirectory(owner, title, initialFolder,
                                             QFileDialog::ShowDirsOnly);
}

bool WidgetsUserInterface::OpenWithShell(const QString& fileOrAddress)
{
    const QUrl asUrl(fileOrAddress, QUrl::StrictMode);
    const bool isAddress = asUrl.isValid() && asUrl.scheme().size() > 1;
    if (isAddress)
        return QDesktopServices::openUrl(asUrl);
    // A typed relative output folder means the one below the current folder, as the run
    // wrote it; the desktop's handler would not know where that is.
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFileInfo(fileOrAddress).absoluteFilePath()));
}

void WidgetsUserInterface::ShowModal(QWidget* dialog)
{
    if (auto* d = qobject_cast<QDialog*>(dialog)) {
        d->exec();
        return;
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

} // namespace tabulo
