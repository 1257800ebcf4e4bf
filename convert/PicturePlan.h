#pragma once

#include "formats/CellArea.h"
#include "convert/PictureChoice.h"

#include "output/ConversionFormat.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tabulo {

// What a plan needs to know of a worksheet. Only what the choice asks for is read: the
// name always, whether it is hidden when hidden ones are skipped, the print ranges when
// they are pictured.
struct WorksheetFacts {
    int number = 0; // from 1, among the workbook's worksheets
    QString name;
    bool hidden = false;
    std::vector<CellArea> printAreas;
};

// One picture of a workbook's run.
struct PlannedPicture {
    int sheet = 0;   // the worksheet's number, from 1
    QString name;    // the worksheet's name; empty when the run did not read it
    std::optional<CellArea> range; // the cells pictured; none for the used range
    int part = 0;    // the print range's number, from 1; 0 when the picture is not of one
    QString file;    // its file's name, in the output folder
    bool operator==(const PlannedPicture&) const = default;
};

struct PicturePlan {
    std::vector<PlannedPicture> pictures; // in worksheet order
    // Lines about the workbook: worksheets asked for that it does not have. The pictures
    // that can be taken still are.
    QStringList problems;
    // Why nothing is written for the workbook: two pictures would get one file name (or
    // one would get none).
    QString clash;
};

// The workbook's file name without its extension, as {book} gives it.
QString WorkbookStem(const QString& workbookPath);

// The pictures the choice asks of a workbook whose worksheets are `sheets`, named from the
// pattern. A sheet with two print ranges or more gets "-{part}" after its name when the
// pattern has no {part}.
PicturePlan PlanPictures(const PictureChoice& choice, const std::vector<WorksheetFacts>& sheets,
                         const QString& workbookPath, ConversionFormat format);

// Every worksheet's used range under the window's names, as a plan: what a run without a
// choice pictures.
std::vector<PlannedPicture> EveryWorksheet(int worksheets, const QString& workbookPath, ConversionFormat format);

// How the report names a workbook's pictures, by their place in the plan (from 1): "sheet 3",
// "sheet 5 (print range 2)"; several as "sheets 3 to 5" when they are whole worksheets in a
// row, otherwise listed. Without a plan, picture n is worksheet n.
class PictureLabels {
public:
    PictureLabels() = default;
    explicit PictureLabels(std::vector<PlannedPicture> pictures) : pictures_(std::move(pictures)) {}

    QString one(int picture) const;
    QString span(int first, int last) const;
    // "sheet 3: why", or the reason alone for a line about the workbook (first 0).
    QString line(int first, int last, const QString& reason) const;

private:
    const PlannedPicture* at(int picture) const;
    std::vector<PlannedPicture> pictures_;
};

} // namespace tabulo
