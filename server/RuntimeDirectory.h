#pragma once

#include <QString>

namespace tabulo {

// Qt wants a private runtime folder (XDG_RUNTIME_DIR). Where the session gives none (a
// terminal over ssh, a container, a cron job) it warned on every start and made
// runtime-<user> in the temporary folder, which stayed there. Without a usable one, this
// makes the process a private folder in the temporary folder, points XDG_RUNTIME_DIR at it,
// and removes it at the end; one a killed run left behind is removed by the next start.
// Create it before the application object.
class PrivateRuntimeDirectory {
public:
    PrivateRuntimeDirectory();
    ~PrivateRuntimeDirectory();
    PrivateRuntimeDirectory(const PrivateRuntimeDirectory&) = delete;
    PrivateRuntimeDirectory& operator=(const PrivateRuntimeDirectory&) = delete;

    // The folder made, or empty when the session's own was usable (or none could be made).
    const QString& folder() const { return folder_; }

private:
    QString folder_;
};

} // namespace tabulo
