#pragma once

#include "controls/UserInterface.h"

namespace tabulo {

// The seam as a person meets it: Qt's message boxes, file and folder dialogs, and the
// desktop's default handlers (xdg-open) for files, folders and web addresses.
// OpenWithShell fails when xdg-open is missing or says it found no handler.
class WidgetsUserInterface : public UserInterface {
public:
    void MessageBox(QWidget* owner, const QString& caption, const QString& text, Icon icon) override;
    void ReportError(QWidget* owner, const QString& message) override;
    QStringList OpenFileNames(QWidget* owner, const QString& filter, const QString& initialName) override;
    QString ExistingFolder(QWidget* owner, const QString& title, const QString& initialFolder) override;
    bool OpenWithShell(const QString& fileOrAddress) override;
    void ShowModal(QWidget* dialog) override;
};

} // namespace tabulo
