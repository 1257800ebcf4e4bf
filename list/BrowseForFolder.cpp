/*
 * Shows the user interface's folder chooser and returns the choice made absolute and cleaned, or
 * an empty text on cancel.
 */
#include "list/BrowseForFolder.h"

#include "controls/UserInterface.h"

#include <QApplication>
#include <QDir>

namespace tabulo {

QString BrowseForFolder(const QString& initialFolder, QWidget* owner)
{
    if (!owner)
        owner = QApplication::activeWindow();
    const QString chosen = CurrentUserInterface().ExistingFolder(owner, QStringLiteral("Please Choose a Folder"),
                                                                 initialFolder);
    if (chosen.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(chosen).absolutePath());
}

} // namespace tabulo
