#pragma once

#include <QDir>
#include <QLatin1String>
#include <QString>

// The settings a run is steered by, with their names, start-up values and bounds, and the
// program's version: the one place the settings dialog, the window and the command line
// take them from. Plain Qt Core, so a program without Widgets can read it too.
namespace tabulo::settings {

// The project's version, as the build gives it.
inline constexpr const char* kVersion = TABULO_VERSION;

// A number typed as decimal text, checked against a closed range.
struct DecimalSetting {
    const char* name;        // option name on the command line
    const char* description; // one line of help
    int startValue;          // the text at start-up, and what Cancel puts back
    int minimum;
    int maximum;            // the settings dialog's upper bound
    int commandLineMaximum; // a run from the command line may ask for sharper pictures
};

// A folder, taken as typed.
struct FolderSetting {
    const char* name;
    const char* description;
    const char* startInHome; // the start-up folder, inside the user's home folder
};

inline constexpr DecimalSetting kScalePercent{
    "scale", "Size in per cent of the worksheet's size in points (100: a point is a pixel).", 100, 30, 100, 400};

inline constexpr FolderSetting kOutputFolder{"output", "Folder that receives the pictures; created when missing.",
                                             "Output"};

inline QString StartText(const DecimalSetting& setting)
{
    return QString::number(setting.startValue);
}

// An absolute path, so the field shows where the pictures really go.
inline QString StartFolder(const FolderSetting& setting)
{
    return QDir::cleanPath(QDir::homePath() + u'/' + QLatin1String(setting.startInHome));
}

inline bool InRange(const DecimalSetting& setting, long double value, int maximum)
{
    return value >= setting.minimum && value <= maximum;
}

} // namespace tabulo::settings
