#pragma once

#include "server/OfficeSandbox.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tabulo {

// One headless office child: started on a private copy of the prepared profile with a
// pipe name of its own, in its own process group, and killed when our process dies. The
// object owns the child and its profile folder: stop() (or the destructor) ends the whole
// group, escalating from SIGTERM to SIGKILL, reaps it and removes the profile.
class LibreOfficeProcess {
public:
    LibreOfficeProcess() = default;
    ~LibreOfficeProcess();
    LibreOfficeProcess(const LibreOfficeProcess&) = delete;
    LibreOfficeProcess& operator=(const LibreOfficeProcess&) = delete;

    // Where the next start's office may reach: its network, and the folders besides its
    // profile that it may write (the private copies of workbooks). Isolated by default.
    void setConfinement(OfficeNetwork network, const QStringList& writableFolders);
    // Whether the running office's files are confined (the kernel has Landlock).
    bool confinesFiles() const { return confinement_ && confinement_->confinesFiles(); }
    // True when the last office ended because it could not enter its confinement.
    bool failedToConfine() const { return exitStatus_ == confinementFailedStatus; }

    // Starts on a fresh copy of templateProfile (none: an empty profile) in a temporary
    // folder that stop() removes; or, given profileDir, on that folder, which is left alone.
    // Throws std::runtime_error with the reason when the child cannot be started.
    void start(const QString& programDir, const QString& templateProfile, const QString& profileDir = {});
    // The pipe the office accepts UNO connections on.
    QString pipeName() const { return pipeName_; }
    pid_t pid() const { return pid_; }

    // When the child has ended asking to be started again (as the office does on its first
    // start with a new profile), starts it again on the same profile and pipe: true.
    bool relaunchIfAsked();

    // Notes the socket files the running office listens on (its pipes), which it leaves
    // behind in the temporary folder when it is killed; stop() removes them.
    void recordSockets();

    // True while the child has not exited (reaps it when it has).
    bool isRunning();
    // Kills the group at once; safe from any thread (used by the watchdog).
    void kill() const;
    // Ends the child (SIGTERM, then SIGKILL after graceMs), waits for it and removes the
    // profile. Idempotent.
    void stop(int graceMs = 2000);

private:
    static constexpr int confinementFailedStatus = 126;
    bool reap(int waitMs, bool consume);
    void launch();
    std::vector<std::string> args_;
    std::vector<std::string> environment_; // the child's: ours with its own TMPDIR
    QString tempDir_;
    int exitStatus_ = -1;
    std::vector<QString> sockets_;
    std::atomic<pid_t> pid_ = -1;
    std::atomic<bool> reaped_ = true;
    QString pipeName_;
    QString profileDir_;
    bool ownsProfile_ = false;
    OfficeNetwork network_ = effectiveOfficeNetwork({});
    QStringList writableFolders_;
    std::unique_ptr<OfficeConfinement> confinement_;
};

} // namespace tabulo
