// Which marked temporary folders a process removes: those of a dead owner of its own machine
// and pid namespace, never those of another machine's or container's process, which may run.

#include "server/StaleFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace tabulo;

namespace {

// A process id that is surely gone: a child that has been waited for.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

QByteArray ownerText(const QString& folder)
{
    QFile file(folder + QStringLiteral("/.tabulo-owner"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(StaleFolders, OnlyADeadOwnerOfThisMachineAndNamespaceGivesUpItsFolder)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    // What this process writes: its id and where that id holds.
    const QString ours = parent.filePath(QStringLiteral("x-ours"));
    ASSERT_TRUE(QDir().mkpath(ours));
    markOwnedFolder(ours);
    const QList<QByteArray> mark = ownerText(ours).trimmed().split('\n');
    ASSERT_EQ(mark.size(), 2) << ownerText(ours).toStdString();
    EXPECT_EQ(mark[0], QByteArray::number(::getpid()));
    const QByteArray space = mark[1];
    EXPECT_FALSE(space.isEmpty());

    const pid_t dead = deadPid();
    const struct {
        const char* name;
        QByteArray owner;
        bool removed;
    } cases[] = {
        {"dead-here", QByteArray::number(dead) + '\n' + space + '\n', true},
        {"dead-bare-pid", QByteArray::number(dead), true}, // as older versions marked them
        {"live-here", QByteArray::number(::getppid()) + '\n' + space + '\n', false},
        // The same id on another machine, or in another container's pid namespace, may run:
        // a shard of the same list writing into a shared output folder.
        {"other-machine",
         QByteArray::number(dead) + "\n00000000-0000-0000-0000-000000000000 " + space.split(' ').last() + '\n', false},
        {"other-namespace", QByteArray::number(dead) + '\n' + space.split(' ').first() + " pid:[1]\n", false},
        {"no-pid", QByteArray("\n") + space, false},
    };
    for (const auto& c : cases) {
        const QString folder = parent.filePath(QStringLiteral("x-") + QLatin1String(c.name));
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
        QFile owner(folder + QStringLiteral("/.tabulo-owner"));
        ASSERT_TRUE(owner.open(QIODevice::WriteOnly));
        owner.write(c.owner);
    }
    const QStringList removed = removeStaleFolders(parent.path(), QStringLiteral("x-"));
    for (const auto& c : cases) {
        const QString name = QStringLiteral("x-") + QLatin1String(c.name);
        EXPECT_EQ(removed.contains(name), c.removed) << c.name;
        EXPECT_EQ(QDir(parent.filePath(name)).exists(), !c.removed) << c.name;
    }
    EXPECT_TRUE(QDir(ours).exists()) << "our own folder stays";
}

} // namespace
