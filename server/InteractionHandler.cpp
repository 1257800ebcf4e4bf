/*
 * Turns each question the office asks while loading into a sentence for the user, records it and
 * answers it without a prompt. describe() tests the request's type in a fixed order, then falls
 * back to office error codes, then to any exception, then to the bare type name. handle() appends
 * each new reason to the InteractionLog it shares with the caller. It then picks an abort
 * continuation, or else a disapprove one.
 */
#include "server/InteractionHandler.h"
#include "server/UnoStrings.h"

#include <com/sun/star/document/BrokenPackageRequest.hpp>
#include <com/sun/star/document/FilterOptionsRequest.hpp>
#include <com/sun/star/document/NoSuchFilterRequest.hpp>
#include <com/sun/star/task/ErrorCodeRequest.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/ucb/InteractiveIOException.hpp>
#include <cppuhelper/implbase1.hxx>

using namespace com::sun::star;
using rtl::OUString;

namespace tabulo {

namespace {

// The first test that matches wins, so the specific request types come before the error-code and
// generic exception branches.
QString describe(const uno::Any& request)
{
    // The password requests all derive from PasswordRequest (the "2" variants included).
    if (request.isExtractableTo(cppu::UnoType<task::PasswordRequest>::get()))
        return QStringLiteral("the workbook is protected by a password");
    if (request.isExtractableTo(cppu::UnoType<document::BrokenPackageRequest>::get()))
        return QStringLiteral("the file is damaged");
    if (request.isExtractableTo(cppu::UnoType<document::NoSuchFilterRequest>::get()))
        return QStringLiteral("LibreOffice does not recognise the file as a workbook");
    if (request.isExtractableTo(cppu::UnoType<document::FilterOptionsRequest>::get()))
        return QStringLiteral("the file is not a workbook (LibreOffice asked how to import it)");
    if (request.isExtractableTo(cppu::UnoType<ucb::InteractiveIOException>::get()))
        return QStringLiteral("the file cannot be read");
    task::ErrorCodeRequest error;
    if (request >>= error) {
        // The office's error codes: area << 13 | class << 8 | code.
        constexpr sal_Int32 encryptionNotSupported = (8 << 13) | (11 << 8) | 16;
        if (error.ErrCode == encryptionNotSupported)
            return QStringLiteral("the workbook is encrypted (protected by a password)");
        // Bits 8 to 12 hold the class: 0x10B10 >> 8 is 0x10B, and 0x10B & 0x1f is 11.
        const int errorClass = (error.ErrCode >> 8) & 0x1f;
        constexpr int readClass = 11, formatClass = 15, importClass = 17;
        if (errorClass == readClass || errorClass == formatClass || errorClass == importClass)
            return QStringLiteral("LibreOffice could not read the file (error %1)").arg(error.ErrCode, 0, 16);
        return QStringLiteral("LibreOffice reported error %1").arg(error.ErrCode, 0, 16);
    }
    uno::Exception e;
    if (request >>= e)
        return QStringLiteral("LibreOffice reported %1%2")
            .arg(fromOUString(request.getValueTypeName()),
                 e.Message.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(fromOUString(e.Message)));
    return QStringLiteral("LibreOffice asked a question (%1)").arg(fromOUString(request.getValueTypeName()));
}

class AbortingInteractionHandler : public cppu::WeakImplHelper1<task::XInteractionHandler> {
public:
    explicit AbortingInteractionHandler(std::shared_ptr<InteractionLog> log) : log_(std::move(log)) {}

    void SAL_CALL handle(const uno::Reference<task::XInteractionRequest>& request) override
    {
        // A null request is ignored and nothing is logged.
        if (!request.is())
            return;
        const QString reason = describe(request->getRequest());
        // A repeated request logs one reason, and reasons keep the order they were first seen in.
        if (!log_->reasons.contains(reason))
            log_->reasons.append(reason);
        const auto continuations = request->getContinuations();
        for (const auto& c : continuations) {
            if (uno::Reference<task::XInteractionAbort> abort(c, uno::UNO_QUERY); abort.is()) {
                abort->select();
                return;
            }
        }
        // Disapprove is chosen only when no abort is offered; when neither is offered, nothing is
        // selected.
        for (const auto& c : continuations) {
            if (uno::Reference<task::XInteractionDisapprove> no(c, uno::UNO_QUERY); no.is()) {
                no->select();
                return;
            }
        }
    }

private:
    std::shared_ptr<InteractionLog> log_;
};

} // namespace

// The handler lives as long as the returned UNO reference holds it, and the caller reads the log
// through its own pointer.
uno::Reference<task::XInteractionHandler> makeAbortingInteractionHandler(std::shared_ptr<InteractionLog> log)
{
    return new AbortingInteractionHandler(std::move(log));
}

} // namespace tabulo
