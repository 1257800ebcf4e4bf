#pragma once

#include "platform/Automation.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <vector>

namespace tabulo::test {

struct ManifestSheet {
    QString name;
    QString range; // "A1:M12"
    int width = 0; // 1/100 mm
    int height = 0;
    int margins[4] = {}; // left, right, top, bottom, 1/100 mm
};

struct ManifestWorkbook {
    QString file;
    int sheets = 0;
    std::vector<ManifestSheet> perSheet;
};

QString corpusDir();
// The workbooks the corpus lists as opening, with what the office reports of each sheet.
std::vector<ManifestWorkbook> readManifest();

// Processes whose parent is this process and whose command is the office.
std::vector<pid_t> officeChildren();
// The office's pipes (named sockets "OSL_PIPE_...") that a process holds open.
QStringList officePipes(pid_t pid);

struct EmfHeader {
    bool wellFormed = false;
    int frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0; // 1/100 mm
};
EmfHeader readEmfHeader(const QByteArray& emf);
// The metafile played onto white at its nominal size.
QImage renderAtNominalSize(const QByteArray& emf);

// One office for all the cases of a suite: started before the first, quit after the last,
// and nothing of it may be left then.
class SharedOfficeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    static inline AutomationObject* app = nullptr;
};

} // namespace tabulo::test
