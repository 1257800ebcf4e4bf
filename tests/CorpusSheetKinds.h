#pragma once

#include <QString>

#include <map>
#include <set>

namespace tabulo::test {

// The corpus manifest lists every sheet the office imports; these are the chart, macro and
// dialog sheets among them, which are not worksheets and get no number or picture.
inline bool isCorpusWorksheet(const QString& workbook, const QString& sheet)
{
    static const std::map<QString, std::set<QString>> others{
        {QStringLiteral("44010-TwoCharts.xls"), {QStringLiteral("Graph1"), QStringLiteral("Graph2")}},
        {QStringLiteral("57181.xlsm"), {QStringLiteral("Detailed_graph"), QStringLiteral("Summary_graph")}},
        {QStringLiteral("BlankSheetTypes.xlsm"),
         {QStringLiteral("Chart1"), QStringLiteral("Macro1"), QStringLiteral("Dialog1")}},
        {QStringLiteral("WithChartSheet.xlsx"), {QStringLiteral("Chart2")}},
        {QStringLiteral("any_sheets.xlsb"), {QStringLiteral("Chart")}},
    };
    const auto it = others.find(workbook);
    return it == others.end() || !it->second.contains(sheet);
}

} // namespace tabulo::test
