// Telling encrypted workbooks from the rest by their bytes: they open only with a password.

#include "formats/WorkbookEncryption.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tabulo;

namespace {

const QString corpus = QStringLiteral(TABULO_CORPUS_DIR);
const QString fixtures = QStringLiteral(TABULO_FIXTURES_DIR "/selection");

TEST(WorkbookEncryption, EncryptedFilesOfEveryKind)
{
    for (const QString& path : {fixtures + "/encrypted.xlsx", // standard AES, written by the office
                                fixtures + "/encrypted.xls",  // RC4, written by the office
                                corpus + "/bad/protected_passtika.xlsx", // agile AES
                                corpus + "/bad/password_2002_128_strong.xls"}) // RC4 CryptoAPI
        EXPECT_TRUE(IsEncryptedWorkbookFile(path)) << path.toStdString();
}

TEST(WorkbookEncryption, PlainDamagedAndMissingFilesAreNot)
{
    for (const QString& path : {fixtures + "/chosen.xlsx", fixtures + "/chosen.xls", corpus + "/bad/plain_text.xlsx",
                                corpus + "/bad/random_bytes.xlsb", corpus + "/bad/truncated_merge_cells.xlsx",
                                corpus + "/no such file.xls"})
        EXPECT_FALSE(IsEncryptedWorkbookFile(path)) << path.toStdString();
    // Every workbook of the corpus opens without a password.
    for (const QString& name : QDir(corpus).entryList({"*.xls", "*.xlsx", "*.xlsm", "*.xlsb", "*.xlam"}, QDir::Files))
        EXPECT_FALSE(IsEncryptedWorkbookFile(corpus + "/" + name)) << name.toStdString();
}

// A FIFO named like a workbook is not read: reading it would wait for a writer for ever.
TEST(WorkbookEncryption, AFifoIsNotWaitedFor)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString fifo = temp.filePath("pipe.xlsx");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(IsEncryptedWorkbookFile(fifo));
    EXPECT_FALSE(IsEncryptedWorkbookFile(temp.path()));
}

TEST(WorkbookEncryption, CutShortOrEmptyBytesAreNot)
{
    QFile file(fixtures + "/encrypted.xls");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The compound file's sectors end before its directory: nothing is read past the end.
    for (const qsizetype size : {qsizetype(0), qsizetype(8), qsizetype(512), bytes.size() / 2})
        EXPECT_FALSE(IsEncryptedWorkbook(QByteArrayView(bytes.constData(), size))) << size;
}

} // namespace
