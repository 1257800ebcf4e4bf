#include "app/WidgetsUserInterface.h"

#include "app/ErrorReport.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace tabulo {

namespace {

// How long the desktop's opener may take to say that it has no handler. One still running
// by then runs the handler in the foreground (its fallback for a desktop it does not know
// does), so the target was opened; it is left to end on its own.
constexpr int kOpenerVerdictMs = 1500;

// Openers still running when their verdict was taken. Each ends on its own, or outlives the
// program: destroying one would kill the handler it runs. Held until then where a leak
// checker sees them.
std::vector<QProcess*>& runningOpeners()
{
    static auto* openers = new std::vector<QProcess*>;
    return *openers;
}

// QDesktopServices starts xdg-open detached and calls that success, so a desktop without
// a handler went unnoticed: xdg-open's exit status is the answer.
bool OpenWithDesktop(const QUrl& url)
{
    auto* opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({QString::fromUtf8(url.toEncoded())});
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->setInputChannelMode(QProcess::ForwardedInputChannel);
    opener->start();
    if (!opener->waitForStarted()) {
        delete opener;
        return false;
    }
    if (!opener->waitForFinished(kOpenerVerdictMs)) {
        runningOpeners().push_back(opener);
        QObject::connect(opener, &QProcess::finished, opener, [opener] {
            auto& openers = runningOpeners();
            openers.erase(std::remove(openers.begin(), openers.end(), opener), openers.end());
            opener->deleteLater();
        });
        return true;
    }
    const bool opened = opener->exitStatus() == QProcess::NormalExit && opener->exitCode() == 0;
    delete opener;
    return opened;
}

} // namespace

void WidgetsUserInterface::MessageBox(QWidget* owner, const QString& caption, const QString& text, Icon icon)
{
    QMessageBox box(icon == Icon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                    owner);
    box.exec();
}

void WidgetsUserInterface::ReportError(QWidget* owner, const QString& message)
{
    MessageBox(owner, ErrorReportTitle(QCoreApplication::applicationFilePath()), ErrorReportText(message), Icon::Stop);
}

QStringList WidgetsUserInterface::OpenFileNames(QWidget* owner, const QString& filter, const QString& initialName)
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

QString WidgetsUserInterface::ExistingFolder(QWidget* owner, const QString& title, const QString& initialFolder)
{
    return QFileDialog::getExistingDirectory(owner, title, initialFolder, QFileDialog::ShowDirsOnly);
}

bool WidgetsUserInterface::OpenWithShell(const QString& fileOrAddress)
{
    const QUrl asUrl(fileOrAddress, QUrl::StrictMode);
    const bool isAddress = asUrl.isValid() && asUrl.scheme().size() > 1;
    if (isAddress)
        return OpenWithDesktop(asUrl);
    // A typed relative output folder means the one below the current folder, as the run
    // wrote it; the desktop's handler would not know where that is.
    return OpenWithDesktop(QUrl::fromLocalFile(QFileInfo(fileOrAddress).absoluteFilePath()));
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
