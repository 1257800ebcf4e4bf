#pragma once

#include <QString>

#include <vector>

// Declared only: the UNO headers stay inside this folder's .cpp files.
namespace com::sun::star::uno {
class XComponentContext;
template <class>
class Reference;
} // namespace com::sun::star::uno

namespace tabulo {

// One setting of the office's configuration that keeps a workbook from reaching outside
// itself: its node, its name, the value it must have (as the configuration file spells it)
// and what it stops.
struct LockedSetting {
    const char* node;
    const char* name;
    const char* value;
    const char* stops;
};

// Every setting an office must run with: no link updated, no untrusted referer followed, no
// macro run, no VBA loaded, nothing recalculated on load, no location trusted.
const std::vector<LockedSetting>& lockedSettings();

// Writes the settings into a profile's registrymodifications.xcu (made when missing),
// replacing any value the profile had for them. Throws std::runtime_error when it cannot.
void writeLockedSettings(const QString& profileDir);

// Reads every setting back from the running office. Empty when all are in force; otherwise
// says which is not and what it would let through.
QString settingsNotInForce(const com::sun::star::uno::Reference<com::sun::star::uno::XComponentContext>& context);

} // namespace tabulo
