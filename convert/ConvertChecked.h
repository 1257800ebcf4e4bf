#pragma once

#include "convert/RunView.h"

#include "output/BitmapHolder.h"
#include "output/JpegHolder.h"
#include "output/PngHolder.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace tabulo {

// The target format of a run; the numbers are the format menu's.
enum class ConversionFormat : int {
    Jpeg = 1, // ".jpg", written by JpegHolder
    Png = 2,  // ".png", written by PngHolder
    Bmp = 3,  // ".bmp", written by BitmapHolder
    // Vector pictures, on the command line only: the metafile played into an SVG document
    // or a PDF page of the framed size, text kept as text.
    Svg = 4,  // ".svg"
    Pdf = 5,  // ".pdf"
};

// True for the formats drawn as vectors rather than into a bitmap.
inline bool IsVectorFormat(ConversionFormat format)
{
    return format == ConversionFormat::Svg || format == ConversionFormat::Pdf;
}

// ".jpg", ".png", ".bmp", ".svg" or ".pdf".
QString FormatExtension(ConversionFormat format);

// The three output holders; every capture fills all three, the run saves the one of its
// format. They belong to the window (or the command line) and outlive every run.
struct OutputHolders {
    BitmapHolder bitmap;
    JpegHolder jpeg;
    PngHolder png;
};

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

// How a run ended.
enum class RunEnd {
    Refused,      // another run was in progress; nothing was done
    ServerFailed, // the server could not be started
    OpenFailed,   // a workbook could not be opened and the run ended there
    Stopped,      // Stop was obeyed
    Finished,     // every row was walked (or the walk ended early after a failure)
};

// Time spent, summed over the run's worksheets, in nanoseconds.
struct RunTimes {
    std::int64_t server = 0;   // activating, selecting, copying, reading margins and sizes
    std::int64_t playback = 0; // metafile playback and composition
    std::int64_t holders = 0;  // assigning the picture to the three holders
    std::int64_t saving = 0;   // writing the file
    std::int64_t clipboard = 0; // reading the picture off the clipboard
    std::int64_t waiting = 0;  // the run idle until a save in the background ended
    std::int64_t workbooks = 0; // opening and closing the workbooks
};

// What a run did; the window needs only what it already showed, the command line uses it
// for its exit status.
struct RunReport {
    RunEnd end = RunEnd::Finished;
    int worksheets = 0;  // worksheets of the workbooks that were opened
    int written = 0;     // files written and not overwritten later in the same run
    int notWritten = 0;  // worksheets of opened workbooks without their file
    int workbooksNotConverted = 0; // ticked workbooks that were never opened, or skipped
    QStringList problems; // the lines of the end report ("Notice"), untruncated
    // Worksheets written, but not as faithfully as the others ("sheet 2: drawn from the
    // office's bitmap..."), grouped like the problems; they do not make a run incomplete.
    QStringList notes;
    // Worksheets written from the office's print of their range, because it would copy no
    // picture of it (also among the notes).
    struct PrintedSheet {
        QString workbook;
        int sheet = 0;
    };
    std::vector<PrintedSheet> printed;
    RunTimes times;
    // True when every worksheet of every ticked workbook has its file.
    bool complete() const
    {
        return (end == RunEnd::Finished || end == RunEnd::Stopped) && notWritten == 0
            && workbooksNotConverted == 0 && problems.isEmpty();
    }
};

// Pumps pending events, then sets the progress bar's maximum, then its position.
void UpdateProgress(RunView& view, int max, int position);

// Converts every worksheet of every ticked row into an image file of the given format in
// the output folder: "<folder>/<workbook name without extension><sheet number><extension>".
// Reports progress and its end on the view. Returns at once (RunEnd::Refused) while another
// run is in progress. Errors of the server outside the handled steps leave it as exceptions.
RunReport ConvertChecked(RunView& view, OutputHolders& holders, ConversionFormat format,
                         const RunOptions& options = {});

// Where a run's background drawing stands: a run that starts with it draws its first
// picture only after the last one of the earlier run, as a run's own pictures are drawn one
// after the other, and a large one only once that earlier one is written.
struct DrawingChain {
    std::shared_future<void> drawn; // the last picture handed to the background was drawn
    std::shared_future<void> done;  // ...and written, or given up
    std::int64_t bytes = 0;         // its size in memory
};

// A run whose walk with the server has ended and whose last worksheets may still be drawn
// and written in the background. The command line starts its next workbook's run meanwhile,
// so that its office never waits for the pictures of the last one.
class PendingRun {
public:
    PendingRun();
    PendingRun(PendingRun&&) noexcept;
    PendingRun& operator=(PendingRun&&) noexcept;
    // Waits for the background work, without reporting it, when finish was not called.
    ~PendingRun();

    // Waits for the background, reports the run's end on its view, and returns what it did.
    RunReport finish();
    DrawingChain chain() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    friend PendingRun StartConversion(RunView&, OutputHolders&, ConversionFormat, const RunOptions&,
                                      const DrawingChain&);
};

// ConvertChecked up to the end of its walk with the server; the view and the holders must
// outlive the pending run. Its pictures are drawn after those of the chain's run.
PendingRun StartConversion(RunView& view, OutputHolders& holders, ConversionFormat format,
                           const RunOptions& options, const DrawingChain& after = {});

// True while a run is in progress (a window may disable its format menu meanwhile).
bool RunInProgress();

// The output base name: the folder text, "/" unless it ends in one, the workbook's file
// name (the part of the path after its last "/").
QString OutputBaseName(const QString& outputFolder, const QString& workbookPath);
// The file of worksheet n: the base name without its extension, n, the format's extension.
QString OutputFileName(const QString& baseName, int worksheetNumber, ConversionFormat format);

} // namespace tabulo
