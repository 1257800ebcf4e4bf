#pragma once

#include <QString>
#include <QStringList>

namespace tabulo {

// Our temporary folders (office profiles, workbook copies) outlive us when our process is
// killed. Each is marked with the id of the process that owns it, and a later process
// removes the ones whose owner has gone.
void markOwnedFolder(const QString& folder);
// Files outside the folder that go with it (the office's pipes): removed with it when it is
// found stale. Only names starting with "OSL_PIPE_" are ever removed this way.
void recordFolderCompanions(const QString& folder, const QStringList& files);
// Removes the folders in parent whose names start with prefix and whose marked owner no
// longer runs, and returns their names. Unmarked folders (being made, or not ours) stay.
QStringList removeStaleFolders(const QString& parent, const QString& prefix);

} // namespace tabulo
