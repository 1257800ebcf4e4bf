#pragma once

#include <QString>

#include <functional>

// Declared only: the UNO headers stay inside this folder's .cpp files.
namespace com::sun::star::uno {
class XComponentContext;
template <class>
class Reference;
} // namespace com::sun::star::uno

namespace tabulo {

// Connects to the office (programDir: the installation whose fundamentalrc bootstraps our
// side of the bridge, once per process) that accepts on pipeName and returns its component context.
// Retries while the pipe is not yet there, and gives up (std::runtime_error) when
// officeRunning() turns false or timeoutMs have passed.
com::sun::star::uno::Reference<com::sun::star::uno::XComponentContext>
connectToOffice(const QString& programDir, const QString& pipeName, const std::function<bool()>& officeRunning,
                int timeoutMs);

} // namespace tabulo
