#pragma once

#include <QString>
#include <QStringList>

namespace tabulo {

// Our temporary folders (office profiles, workbook copies, pictures not yet named) outlive
// us when our process is killed. Each is marked with the id of the process that owns it and
// where that id holds (the machine's boot and the pid namespace), and a later process of the
// same machine and namespace removes the ones whose owner has gone. Folders in a shared
// output folder, owned by other machines or containers, are left alone.
void markOwnedFolder(const QString& folder);
// Files outside the folder that go with it (the office's pipes): removed with it when it is
// found stale. Only names starting with "OSL_PIPE_" are ever removed this way.
void recordFolderCompanions(const QString& folder, const QStringList& files);
// Removes the folders in parent whose names start with prefix and whose marked owner no
// longer runs, and returns their names. Unmarked folders (being made, or not ours) stay, and
// so do those whose owner is of another machine or pid namespace.
QStringList removeStaleFolders(const QString& parent, const QString& prefix);

} // namespace tabulo
