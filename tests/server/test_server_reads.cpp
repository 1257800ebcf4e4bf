// What the capture of a worksheet costs the office: the automation objects ask the server for
// a sheet's margins four times and for its used range three times, and the session goes to
// the office once per activation of the sheet.

#include "ServerTestSupport.h"

#include "FakeView.h"

#include "convert/CaptureWorksheet.h"
#include "convert/ConvertChecked.h"
#include "convert/ParseDecimal.h"
#include "platform/Clipboard.h"
#include "server/CalcApplication.h"
#include "server/CalcSession.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

struct Reads {
    int sheetLookups, usedRanges, pageStyles, rangeSizes, selections;
    bool operator==(const Reads&) const = default;
};

Reads since(const OfficeReads& before, const OfficeReads& after)
{
    return {after.sheetLookups - before.sheetLookups, after.usedRanges - before.usedRanges,
            after.pageStyles - before.pageStyles, after.rangeSizes - before.rangeSizes,
            after.selections - before.selections};
}

void PrintTo(const Reads& r, std::ostream* out)
{
    *out << "{lookups " << r.sheetLookups << ", used ranges " << r.usedRanges << ", page styles " << r.pageStyles
         << ", sizes " << r.rangeSizes << ", selections " << r.selections << "}";
}

class ServerReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDecimalSeparator(u'.');
        session = std::make_shared<CalcSession>(ServerOptions{});
        session->start();
        app = createCalcApplication(session);
    }
    void TearDown() override
    {
        app.call(QStringLiteral("Quit"));
        app.clear();
        session.reset();
    }

    double read(std::initializer_list<const char*> chain)
    {
        AutomationObject object = app;
        auto it = chain.begin();
        for (std::size_t i = 0; i + 1 < chain.size(); ++i, ++it)
            object = object.getObject(QString::fromLatin1(*it));
        return variantToDouble(object.get(QString::fromLatin1(*it)));
    }

    std::shared_ptr<CalcSession> session;
    AutomationObject app;
    Clipboard clipboard;
    FakeView view;
    OutputHolders holders;
};

TEST_F(ServerReads, EachFactOfAWorksheetIsReadOncePerActivation)
{
    // Seven worksheets with margins of their own (one with none at the sides).
    app.getObject(QStringLiteral("Workbooks"))
        .call(QStringLiteral("Open"), {corpusDir() + QStringLiteral("/45538_classic_Header.xls")});
    const int count = variantToInt32(app.getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count")));
    ASSERT_EQ(count, 7);

    std::vector<std::vector<double>> facts;
    for (int j = 0; j < count; ++j) {
        SCOPED_TRACE(j + 1);
        const OfficeReads before = session->officeReads();
        QString refusal;
        ASSERT_TRUE(CaptureWorksheet(ViewCaptureInputs(view), j, clipboard, app, holders, &refusal))
            << refusal.toStdString();
        EXPECT_EQ(since(before, session->officeReads()), (Reads{1, 1, 1, 1, 1}));

        // Asked again without a new activation: the same answers, and the office is not asked.
        const OfficeReads captured = session->officeReads();
        facts.push_back({read({"ActiveSheet", "PageSetup", "LeftMargin"}),
                         read({"ActiveSheet", "PageSetup", "BottomMargin"}),
                         read({"ActiveSheet", "UsedRange", "Width"}), read({"ActiveSheet", "UsedRange", "Height"})});
        app.getObject(QStringLiteral("ActiveSheet"))
            .getObject(QStringLiteral("UsedRange"))
            .call(QStringLiteral("Select"));
        EXPECT_EQ(since(captured, session->officeReads()), (Reads{0, 0, 0, 0, 0}));
    }
    // The sheets differ, so a fact kept for one sheet and given for another would show.
    EXPECT_NE(facts[0], facts[1]);
    EXPECT_NE(facts[2][0], facts[6][0]);

    // Activating a sheet again asks afresh (its object is kept: the workbook's sheets never
    // change), and the answers are those of the first time.
    const OfficeReads before = session->officeReads();
    ASSERT_TRUE(CaptureWorksheet(ViewCaptureInputs(view), 2, clipboard, app, holders));
    EXPECT_EQ(since(before, session->officeReads()), (Reads{0, 1, 1, 1, 1}));
    EXPECT_EQ((std::vector<double>{read({"ActiveSheet", "PageSetup", "LeftMargin"}),
                                   read({"ActiveSheet", "PageSetup", "BottomMargin"}),
                                   read({"ActiveSheet", "UsedRange", "Width"}),
                                   read({"ActiveSheet", "UsedRange", "Height"})}),
              facts[2]);

    // A workbook opened anew knows nothing of the one closed before.
    app.getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
    app.getObject(QStringLiteral("Workbooks"))
        .call(QStringLiteral("Open"), {corpusDir() + QStringLiteral("/45538_classic_Header.xls")});
    const OfficeReads reopened = session->officeReads();
    ASSERT_TRUE(CaptureWorksheet(ViewCaptureInputs(view), 0, clipboard, app, holders));
    EXPECT_EQ(since(reopened, session->officeReads()), (Reads{1, 1, 1, 1, 1}));
    EXPECT_EQ(read({"ActiveSheet", "UsedRange", "Height"}), facts[0][3]);
}

} // namespace

int main(int argc, char** argv)
{
    // Playing text needs the font database.
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
