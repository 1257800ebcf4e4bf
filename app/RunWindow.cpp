#include "app/RunWindow.h"

#include "app/Form1.h"
#include "app/SkinnedFrame.h"
#include "app/WidgetsUserInterface.h"
#include "convert/RunSettings.h"
#include "settings/TForm2.h"

#include <QApplication>
#include <QIcon>

#include <memory>

namespace tabulo {

int RunWindow(int& argc, char** argv, const std::function<void()>& registerServer)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tabulo"));
    QApplication::setApplicationVersion(QLatin1String(settings::kVersion));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/tabulo-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/tabulo-32.png"), QSize(32, 32));
    QApplication::setWindowIcon(icon);
    InstallFontSubstitutes();
    if (registerServer)
        registerServer();

    WidgetsUserInterface dialogs;
    ScopedUserInterface installDialogs(&dialogs);

    auto form1 = std::make_unique<TForm1>([](RunView& view, OutputHolders& holders, ConversionFormat format) {
        return ConvertChecked(view, holders, format);
    });
    // Owned by the main window, so it goes with it; a dialog stays a window of its own.
    auto* form2 = new TForm2(form1.get());
    form1->SetForm2(form2);
    form1->OpenPaths(QApplication::arguments().mid(1));
    form1->show();
    // Closing the main window is refused while a run is going on and carried out when
    // the run has returned, so the loop ends only after the run has quit its server.
    const int code = QApplication::exec();
    form1.reset();
    return code;
}

} // namespace tabulo
