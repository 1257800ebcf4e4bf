#pragma once

#include "formats/PackageSanitizer.h"
#include "server/OfficeSandbox.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tabulo {

// What a LibreOffice server may be told before it starts.
struct ServerOptions {
    // A call that takes longer is abandoned: the office is killed and the call fails.
    int callTimeoutMs = 120000;
    // The office is started afresh before the next workbook once it has opened this many,
    // which bounds its memory growth over long runs. 0 never restarts.
    int workbooksPerOffice = 40;
    // The office is also started afresh before the next workbook once its resident memory
    // passes this many bytes. 0 never looks.
    std::int64_t residentBytesPerOffice = 0;
    // Told why, each time an office is started again after the first: "conversions" (it had
    // opened workbooksPerOffice), "memory" (residentBytesPerOffice), "lost" (it ended or was
    // stopped for not answering). Called on the session's thread.
    std::function<void(const QString& reason)> officeRestarted;
    // Besides the enhanced metafile, a copy also places the bitmap flavours the office
    // offers (as a device-independent bitmap). Rendering them costs time.
    bool copyBitmaps = true;
    // A worksheet's used range grows to the cells that hold every drawing on the sheet
    // (charts, pictures, shapes), so that a chart standing beside or below the cells is
    // pictured whole and a sheet of drawings alone is pictured at all. Off, the used range
    // is the cells' alone and costs no look at the drawings.
    bool includeDrawings = false;
    // The office copies no range that holds rows its filters hide. On, such rows are made
    // rows hidden by hand before a copy (they stay hidden: the picture is what the user
    // sees). Off, the copy of a filtered list fails and the range is pictured from the
    // office's print instead, as any range it refuses to copy is.
    bool copyFilteredRows = true;
    // The network every office gets; unset, isolated where the kernel allows it and shared
    // where it does not. An office that cannot have the network asked for does not start.
    std::optional<OfficeNetwork> officeNetwork;
    // The bounds a workbook package keeps while its private copy is written, checked on
    // its inflated parts before the office sees it, and the options that set them (named
    // in a refusal; none for a front end without such options).
    PackageLimits packageLimits;
    PackageLimitNames packageLimitNames;
    // The office's program folder (holds soffice.bin, fundamentalrc, types.rdb).
    QString programDir = QStringLiteral("/usr/lib/libreoffice/program");
    // Where the prepared profile is kept; empty means the user's cache folder.
    QString profileCacheDir;
};

} // namespace tabulo
