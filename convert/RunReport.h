#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace tabulo {

// How a run ended.
enum class RunEnd {
    Refused,      // another run was in progress; nothing was done
    ServerFailed, // the server could not be started
    OpenFailed,   // a workbook could not be opened and the run ended there
    Stopped,      // Stop was obeyed
    Finished,     // every workbook was walked (or the walk ended early after a failure)
};

// Time spent, summed over the run's worksheets, in nanoseconds.
struct RunTimes {
    std::int64_t server = 0;    // activating, selecting, copying, reading margins and sizes
    std::int64_t playback = 0;  // metafile playback and composition
    std::int64_t holders = 0;   // assigning the picture to the three holders
    std::int64_t saving = 0;    // writing the file
    std::int64_t clipboard = 0; // reading the picture off the clipboard
    std::int64_t waiting = 0;   // the run idle until a save in the background ended
    std::int64_t workbooks = 0; // opening and closing the workbooks
};

// What a run did, summed up at its end.
struct RunReport {
    RunEnd end = RunEnd::Finished;
    int worksheets = 0;            // worksheets of the workbooks that were opened
    int written = 0;               // files written and not overwritten later in the same run
    int notWritten = 0;            // worksheets of opened workbooks without their file
    int workbooksNotConverted = 0; // chosen workbooks that were never opened, or skipped
    QStringList problems;          // the lines of the end report, untruncated
    // The end report as a message box shows it: at most a screenful of those lines.
    QString problemsText;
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
    // The folder of the last file written, empty when none was.
    QString lastWrittenFolder;
    RunTimes times;
    // True when every worksheet of every chosen workbook has its file.
    bool complete() const
    {
        return (end == RunEnd::Finished || end == RunEnd::Stopped) && notWritten == 0 && workbooksNotConverted == 0
            && problems.isEmpty();
    }
};

} // namespace tabulo
