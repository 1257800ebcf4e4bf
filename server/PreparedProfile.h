#pragma once

#include <QString>

namespace tabulo {

// The installed office's version as its registry states it ("7.4.7.2"); empty if unknown.
QString installedOfficeVersion(const QString& programDir);

// A user profile that has been through the office's first start, kept under
// <cacheDir>/tabulo/lo-profile-<version> (cacheDir defaults to XDG_CACHE_HOME or ~/.cache).
// A fresh profile costs every start seconds of first-run checks, so one is made once (by
// starting the office on it and shutting it down) and then only copied. Made in a temporary
// folder and renamed into place, so concurrent first runs never see half a profile.
// Returns the folder, or throws std::runtime_error.
QString preparedProfile(const QString& programDir, const QString& cacheDir = {});

// Copies a profile folder tree; false on any failure.
bool copyProfile(const QString& from, const QString& to);

} // namespace tabulo
