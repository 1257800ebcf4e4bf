// Where Help finds the manual: next to the program, else in the installed data folder.

#include "app/ManualPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tabulo;

namespace {

void touch(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ManualPath, NextToTheProgramFirstThenTheInstalledDataFolder)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString bin = prefix.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    EXPECT_EQ(ManualPath(bin), QString()) << "no manual anywhere";

    // A folder of that name is no manual.
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("share/tabulo/tabulo.html")));
    EXPECT_EQ(ManualPath(bin), QString());
    ASSERT_TRUE(QDir(prefix.filePath("share/tabulo/tabulo.html")).removeRecursively());

    const QString installed = prefix.filePath("share/tabulo/tabulo.html");
    touch(installed);
    EXPECT_EQ(ManualPath(bin), installed);

    const QString beside = prefix.filePath("bin/tabulo.html");
    touch(beside);
    EXPECT_EQ(ManualPath(bin), beside);
}

} // namespace
