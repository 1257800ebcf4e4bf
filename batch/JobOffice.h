#pragma once

#include "convert/Run.h"
#include "convert/RunRequest.h"

#include "platform/Automation.h"

namespace tabulo {

// A batch goes on where the window would stop: past a workbook that does not open, past a
// worksheet that takes its office down, and with the office's bitmap where it offers no
// metafile. The service's runs go on the same way.
inline constexpr RunOptions kCommandLineRunOptions{
    .continueAfterOpenFailure = true,
    .reopenAfterServerLoss = true,
    .drawBitmapWithoutMetafile = true,
};

// One workbook's run as the command line's jobs run it (and the service's requests, so that
// they convert alike): its request, files into outputFolder, and its setup.
RunRequest WorkbookRunRequest(const QString& workbook, const QString& outputFolder, const QString& scale,
                              ConversionFormat format, const PictureChoice& choice);
RunSetup WorkbookRunSetup(ConversionFormat format, const StopToken& stop, const DrawingChain& after = {});

// The office of the job running on the calling thread, which "Excel.Application" answers
// with while a JobServerRegistration lives; empty for none.
void SetThreadOffice(const AutomationObject& office);

// While it lives, "Excel.Application" answers each thread with the office set for it. A run
// quits its server at its end; a job's office must outlive the run of one workbook, so the
// run is handed one that passes everything on but Quit. The server registered before comes
// back afterwards.
class JobServerRegistration {
public:
    JobServerRegistration();
    ~JobServerRegistration();
    JobServerRegistration(const JobServerRegistration&) = delete;
    JobServerRegistration& operator=(const JobServerRegistration&) = delete;

private:
    AutomationRegistry::Factory previous_;
};

} // namespace tabulo
