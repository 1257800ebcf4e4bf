#pragma once

#include "convert/PictureChoice.h"

#include "output/ConversionFormat.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tabulo {

// How a run meets what goes wrong. The defaults are the window's.
struct RunOptions {
    // The window ends the run at a workbook that fails to open; the command line reports
    // it and goes on with the next one.
    bool continueAfterOpenFailure = false;
    // The window ends a workbook at a worksheet whose copy lost the server; the command
    // line opens the workbook again (the server starts a new office) and goes on: a
    // worksheet that loses it twice is skipped, and after three such worksheets in a row
    // the rest of the workbook is given up.
    bool reopenAfterServerLoss = false;
    // The window pictures a copy that gave a bitmap and no metafile as blank; the command
    // line draws that bitmap, stretched, and notes it in the report.
    bool drawBitmapWithoutMetafile = false;
};

// What a run converts and where to, read as the run goes: a window's list and settings may
// change during a run, and the run asks again each time it needs them (the list may have
// shrunk, so it never asks past workbookCount()).
class RunInputs {
public:
    virtual ~RunInputs() = default;
    virtual int workbookCount() const = 0;
    virtual bool workbookChosen(int index) const = 0;
    virtual QString workbookPath(int index) const = 0;
    // The raw texts, as typed: the folder the files go to, the scale in percent.
    virtual QString outputFolder() const = 0;
    virtual QString scalePercent() const = 0;
    // What to picture of each workbook and how to name the files; none for the window's
    // run, which pictures every worksheet's used range and reads nothing more of it.
    virtual const PictureChoice* pictureChoice() const { return nullptr; }
};

// A run whose inputs are fixed when it starts: the command line's, a service's.
struct RunRequest {
    QStringList workbooks;
    QString outputFolder;
    QString scalePercent = QStringLiteral("100");
    ConversionFormat format = ConversionFormat::Png;
    RunOptions options;
    std::optional<PictureChoice> choice;
};

// The inputs of a fixed request: every workbook chosen.
class FixedInputs : public RunInputs {
public:
    explicit FixedInputs(const RunRequest& request) : request_(request) {}
    int workbookCount() const override { return int(request_.workbooks.size()); }
    bool workbookChosen(int) const override { return true; }
    QString workbookPath(int index) const override { return request_.workbooks.at(index); }
    QString outputFolder() const override { return request_.outputFolder; }
    QString scalePercent() const override { return request_.scalePercent; }
    const PictureChoice* pictureChoice() const override { return request_.choice ? &*request_.choice : nullptr; }

private:
    RunRequest request_;
};

} // namespace tabulo
