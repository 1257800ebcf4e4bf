#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

namespace tabulo {

// Where an office may reach. A workbook is an attacker's: its formulas, links and pictures
// can make the office fetch an address or open a file, so every office runs with as little
// of the machine as it needs.
enum class OfficeNetwork {
    // A network namespace of its own with nothing but a loopback that is down: no address,
    // not even this machine's, can be reached. UNO still connects through the file system.
    Isolated,
    // The machine's network, as any program has it. Chosen in so many words by an operator
    // whose platform forbids namespaces and who stops egress otherwise.
    Shared,
};

QString officeNetworkName(OfficeNetwork network);
// "isolated" or "shared"; nothing for any other word.
std::optional<OfficeNetwork> ParseOfficeNetwork(const QString& text);

// The network an office gets: the one asked for, or where none was, isolated where the kernel
// allows it and shared where it does not.
OfficeNetwork effectiveOfficeNetwork(const std::optional<OfficeNetwork>& requested);

// Whether this process can start an office in a network namespace of its own; when it
// cannot, why not, in words an operator can act on. Probed once, by a child that tries.
struct NetworkIsolationSupport {
    bool available = false;
    bool needsUserNamespace = false; // an unprivileged user: a user namespace comes with it
    QString reason;
};
const NetworkIsolationSupport& networkIsolationSupport();

// Whether the kernel confines a process's files and TCP (Landlock), and its ABI version
// (0: none).
int fileConfinementAbi();

// What one office child may use, made ready in the parent (where allocating and opening
// files is allowed) and applied in the child between fork and exec, where only
// async-signal-safe calls are.
class OfficeConfinement {
public:
    // readWrite: the office's own folders (profile, private copies). The office reads the
    // system's folders and fonts, writes only there, makes its UNO sockets in /tmp and
    // connects to no TCP address; where the kernel has no Landlock, no file rule applies.
    OfficeConfinement(OfficeNetwork network, const QString& programDir, const QStringList& readWrite);
    ~OfficeConfinement();
    OfficeConfinement(const OfficeConfinement&) = delete;
    OfficeConfinement& operator=(const OfficeConfinement&) = delete;

    bool confinesFiles() const { return rulesetFd_ >= 0; }
    OfficeNetwork network() const { return network_; }

    // In the child: enters the namespaces and the file rules. False when one could not be
    // had; the child must then not exec the office.
    bool applyInChild() const noexcept;

private:
    OfficeNetwork network_;
    bool userNamespace_ = false;
    std::string uidMap_;
    std::string gidMap_;
    int rulesetFd_ = -1;
};

} // namespace tabulo
