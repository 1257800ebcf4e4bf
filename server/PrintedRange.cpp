/*
 * Prints one cell range to a PDF by giving its sheet a temporary page style sized to the range. It
 * then stores the document through the calc PDF filter with the range as the selection and reads
 * the file back. freeStyleName picks the name for that style. Once the Restore guard is built,
 * leaving the function by any path puts back the sheet's own style, removes ours and deletes the
 * PDF. pdfPageCount accepts the result only when it holds exactly one page.
 */
#include "server/PrintedRange.h"

#include "server/UnoProperties.h"
#include "server/UnoStrings.h"

#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/XCellRange.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <iterator>
#include <utility>

using namespace com::sun::star;
using rtl::OUString;

namespace tabulo {

namespace {

// The pages a PDF of ours holds: each page object is a dictionary of type /Page (the page
// tree's nodes are /Pages). The office writes no object streams, so they are in the clear.
int pdfPageCount(const QByteArray& pdf)
{
    // "/Type/Page" is 10 bytes, so at + 10 is the byte after the match: "/Type/Pages" has 's'
    // there and is skipped, and a match that ends the buffer still counts.
    int pages = 0;
    for (qsizetype at = pdf.indexOf("/Type/Page"); at >= 0; at = pdf.indexOf("/Type/Page", at + 1))
        if (at + 10 >= pdf.size() || pdf.at(at + 10) != 's')
            ++pages;
    return pages;
}

// A page style no workbook uses: ours for the print, removed after it.
OUString freeStyleName(const uno::Reference<container::XNameContainer>& styles)
{
    // Counts up from TabuloPrint0 until a name is free: with TabuloPrint0 taken, TabuloPrint1 is
    // returned.
    for (int n = 0;; ++n) {
        const OUString name = "TabuloPrint" + OUString::number(n);
        if (!styles->hasByName(name))
            return name;
    }
}

} // namespace

QByteArray printedRange(const uno::Reference<sheet::XSpreadsheetDocument>& document, const CellRange& range,
                        const QString& folder)
{
    uno::Reference<container::XIndexAccess> sheets(document->getSheets(), uno::UNO_QUERY_THROW);
    // range.sheet is a zero-based index, and getCellRangeByPosition takes column before row.
    uno::Reference<table::XCellRange> cells(sheets->getByIndex(range.sheet), uno::UNO_QUERY_THROW);
    const auto target = cells->getCellRangeByPosition(range.firstColumn, range.firstRow, range.lastColumn,
                                                      range.lastRow);
    awt::Size size;
    uno::Reference<beans::XPropertySet>(target, uno::UNO_QUERY_THROW)->getPropertyValue("Size") >>= size;
    // A range with no width or height gives no page to print, so the result is empty before
    // anything in the document is changed.
    if (size.Width <= 0 || size.Height <= 0)
        return {};

    uno::Reference<style::XStyleFamiliesSupplier> families(document, uno::UNO_QUERY_THROW);
    uno::Reference<container::XNameContainer> pageStyles(families->getStyleFamilies()->getByName("PageStyles"),
                                                         uno::UNO_QUERY_THROW);
    uno::Reference<lang::XMultiServiceFactory> factory(document, uno::UNO_QUERY_THROW);
    // A new page style with default settings; it is configured only after it is inserted and
    // before the sheet is switched to it.
    uno::Reference<beans::XPropertySet> style(factory->createInstance("com.sun.star.style.PageStyle"),
                                              uno::UNO_QUERY_THROW);
    const OUString styleName = freeStyleName(pageStyles);
    pageStyles->insertByName(styleName, uno::Any(style));

    uno::Reference<beans::XPropertySet> sheetProps(cells, uno::UNO_QUERY_THROW);
    OUString ownStyle;
    // The sheet's own style name, kept so the guard can give it back.
    sheetProps->getPropertyValue("PageStyle") >>= ownStyle;
    // A folder of its own, whose name no workbook's copy beside it can take.
    QTemporaryDir printFolder(folder + QStringLiteral("/print-XXXXXX"));
    if (!printFolder.isValid())
        return {};
    const QString pdfPath = printFolder.filePath(QStringLiteral("range.pdf"));
    // The members are references to locals declared above, which are destroyed after this guard,
    // so they are still alive when its destructor runs; printFolder goes last and removes the
    // emptied folder.
    struct Restore {
        const uno::Reference<beans::XPropertySet>& sheet;
        const uno::Reference<container::XNameContainer>& styles;
        const OUString& own;
        const OUString& ours;
        const QString& file;
        ~Restore()
        {
            // A destructor must not throw: if the office has died, these calls fail and are
            // swallowed, and the PDF file is still removed.
            try {
                sheet->setPropertyValue("PageStyle", uno::Any(own));
                styles->removeByName(ours);
            } catch (...) {}
            QFile::remove(file);
        }
    } restore{sheetProps, pageStyles, ownStyle, styleName, pdfPath};

    // The page is the range, at full size and nothing around it; the page's own size, not a
    // fit to it, so that a rounding of the range's size cannot shrink the print.
    const std::pair<const char*, uno::Any> settings[] = {
        {"LeftMargin", uno::Any(sal_Int32(0))},  {"RightMargin", uno::Any(sal_Int32(0))},
        {"TopMargin", uno::Any(sal_Int32(0))},   {"BottomMargin", uno::Any(sal_Int32(0))},
        {"HeaderIsOn", uno::Any(false)},         {"FooterIsOn", uno::Any(false)},
        {"PrintGrid", uno::Any(false)},          {"PrintHeaders", uno::Any(false)},
        {"PrintAnnotations", uno::Any(false)},   {"CenterHorizontally", uno::Any(false)},
        {"CenterVertically", uno::Any(false)},   {"ScaleToPages", uno::Any(sal_Int16(0))},
        {"PageScale", uno::Any(sal_Int16(100))}, {"Size", uno::Any(size)},
    };
    for (const auto& [name, value] : settings)
        style->setPropertyValue(OUString::createFromAscii(name), value);
    // The sheet is switched only once every setting is on the style, so it never prints with a
    // half-configured page.
    sheetProps->setPropertyValue("PageStyle", uno::Any(styleName));

    // The Selection filter-data entry limits the export to the target range instead of the whole
    // sheet.
    const beans::PropertyValue selection = property("Selection", uno::Any(target));
    const uno::Sequence<beans::PropertyValue> filterData(&selection, 1);
    const beans::PropertyValue args[] = {
        property("FilterName", uno::Any(OUString("calc_pdf_Export"))),
        property("FilterData", uno::Any(filterData)),
        property("Overwrite", uno::Any(true)),
    };
    uno::Reference<frame::XStorable> storable(document, uno::UNO_QUERY_THROW);
    // Fully encoded so that spaces or other special characters in the path survive as a file URL.
    storable->storeToURL(toOUString(QUrl::fromLocalFile(pdfPath).toString(QUrl::FullyEncoded)),
                         uno::Sequence<beans::PropertyValue>(args, sal_Int32(std::size(args))));

    QFile file(pdfPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray pdf = file.readAll();
    // Zero pages or more than one means the page did not hold the range as one picture, so the
    // caller gets empty bytes.
    if (pdfPageCount(pdf) != 1)
        return {};
    return pdf;
}

} // namespace tabulo
