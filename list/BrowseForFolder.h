#pragma once

#include <QString>

class QWidget;

namespace tabulo {

// The folder chooser, titled "Please Choose a Folder", owned by the active window (or by
// owner when given). Returns the chosen folder as an absolute path ("/" for the root, no
// closing "/" otherwise), or an empty text when the user cancels.
QString BrowseForFolder(const QString& initialFolder, QWidget* owner = nullptr);

} // namespace tabulo
