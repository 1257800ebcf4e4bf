#include "server/UnoConnection.h"
#include "server/UnoStrings.h"

#include "platform/WaitPump.h"

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <chrono>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace com::sun::star;
using rtl::OUString;

namespace tabulo {

namespace {

// The local side of the bridge, made once per process. A bare context connects but crashes
// later inside the office's services, so it is bootstrapped from the installation's
// fundamentalrc.
uno::Reference<uno::XComponentContext> localContext(const QString& programDir)
{
    static std::mutex mutex;
    static uno::Reference<uno::XComponentContext> context;
    std::lock_guard lock(mutex);
    if (!context.is()) {
        // The bridge writes to the office's pipe; when the office has died, that write would
        // raise SIGPIPE and end our process instead of failing the call.
        std::signal(SIGPIPE, SIG_IGN);
        rtl::Bootstrap::set("URE_BOOTSTRAP", "vnd.sun.star.pathname:" + toOUString(programDir) + "/fundamentalrc");
        context = cppu::defaultBootstrap_InitialComponentContext();
    }
    return context;
}

} // namespace

uno::Reference<uno::XComponentContext> connectToOffice(const QString& programDir, const QString& pipeName,
                                                       const std::function<bool()>& officeRunning, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    try {
        const auto resolver = bridge::UnoUrlResolver::create(localContext(programDir));
        const OUString url = "uno:pipe,name=" + toOUString(pipeName) + ";urp;StarOffice.ComponentContext";
        for (;;) {
            try {
                uno::Reference<uno::XComponentContext> remote(resolver->resolve(url), uno::UNO_QUERY_THROW);
                return remote;
            } catch (const connection::NoConnectException&) {
                if (!officeRunning())
                    throw std::runtime_error("LibreOffice ended before it accepted a connection");
                if (std::chrono::steady_clock::now() >= deadline)
                    throw std::runtime_error("LibreOffice did not accept a connection in time");
                PumpWhileWaiting();
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
    } catch (const uno::Exception& e) {
        throw std::runtime_error(std::string("Cannot connect to LibreOffice: ")
                                 + OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr());
    }
}

} // namespace tabulo
