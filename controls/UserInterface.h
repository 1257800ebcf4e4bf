#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <new>

class QWidget;

namespace tabulo {

// Every dialog, message box and shell call of the window goes through this seam, so the
// window's commands can be driven by tests without a person clicking. The window installs
// a Widgets implementation at start-up; tests install fakes.
class UserInterface {
public:
    enum class Icon { None, Stop };

    virtual ~UserInterface() = default;

    // A modal box with one OK button.
    virtual void MessageBox(QWidget* owner, const QString& caption, const QString& text, Icon icon) = 0;
    // The report of an error that left a command handler: the error's message, shaped and
    // captioned by the application's rule (see app/ErrorReport.h).
    virtual void ReportError(QWidget* owner, const QString& message) = 0;
    // Files chosen in an open dialog (several allowed); empty when cancelled.
    // initialName is the previously chosen file, offered again.
    virtual QStringList OpenFileNames(QWidget* owner, const QString& filter, const QString& initialName) = 0;
    // A folder chosen in a folder dialog, as the dialog gives it; empty when cancelled.
    virtual QString ExistingFolder(QWidget* owner, const QString& title, const QString& initialFolder) = 0;
    // Opens a local file, folder or web address with the desktop's default handler.
    // False when nothing opened it (a desktop without a handler for it).
    virtual bool OpenWithShell(const QString& fileOrAddress) = 0;
    // Shows a dialog modally and waits for it to close.
    virtual void ShowModal(QWidget* dialog) = 0;
};

namespace detail {
inline UserInterface*& CurrentUserInterfaceSlot()
{
    static UserInterface* current = nullptr;
    return current;
}
} // namespace detail

// The installed seam. Installing nullptr is allowed only while nothing calls it.
inline UserInterface& CurrentUserInterface()
{
    UserInterface* ui = detail::CurrentUserInterfaceSlot();
    if (!ui)
        std::terminate(); // a window command ran before main installed the seam
    return *ui;
}

// Installs ui for the lifetime of this object and puts the previous one back afterwards.
class ScopedUserInterface {
public:
    explicit ScopedUserInterface(UserInterface* ui) : previous_(detail::CurrentUserInterfaceSlot())
    {
        detail::CurrentUserInterfaceSlot() = ui;
    }
    ~ScopedUserInterface() { detail::CurrentUserInterfaceSlot() = previous_; }
    ScopedUserInterface(const ScopedUserInterface&) = delete;
    ScopedUserInterface& operator=(const ScopedUserInterface&) = delete;

private:
    UserInterface* previous_;
};

// Runs a command handler; an error that leaves it ends the command and is shown by the
// default error report instead of unwinding into Qt's event loop, which must not see
// exceptions. The rows, texts and files touched before the error stay as they are.
template <class Handler>
void RunHandler(QWidget* owner, Handler&& handler)
{
    try {
        handler();
    } catch (const std::bad_alloc&) {
        CurrentUserInterface().ReportError(owner, QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        CurrentUserInterface().ReportError(owner, QString::fromUtf8(e.what()));
    }
}

} // namespace tabulo
