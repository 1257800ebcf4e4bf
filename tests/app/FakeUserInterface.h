#pragma once

#include "controls/UserInterface.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

// Records every dialog, box and shell call and answers them from a script.
class FakeUserInterface : public tabulo::UserInterface {
public:
    struct Box {
        QString caption;
        QString text;
        Icon icon;
    };
    std::vector<Box> boxes;
    QStringList errors;
    QStringList opened;
    QStringList folderTitles;
    QStringList openFilters;
    QStringList openInitialNames;
    int modalShown = 0;

    QStringList filesToChoose; // empty: the file dialog is cancelled
    QString folderToChoose;    // empty: the folder dialog is cancelled
    bool shellSucceeds = true;
    std::function<void(QWidget*)> onModal; // what the user does in a modal dialog
    std::function<void()> onBox;           // runs while a box is up

    tabulo::ScopedUserInterface install{this};

    void MessageBox(QWidget*, const QString& caption, const QString& text, Icon icon) override
    {
        boxes.push_back({caption, text, icon});
        if (onBox)
            onBox();
    }
    void ReportError(QWidget*, const QString& message) override { errors << message; }
    QStringList OpenFileNames(QWidget*, const QString& filter, const QString& initialName) override
    {
        openFilters << filter;
        openInitialNames << initialName;
        return filesToChoose;
    }
    QString ExistingFolder(QWidget*, const QString& title, const QString&) override
    {
        folderTitles << title;
        return folderToChoose;
    }
    bool OpenWithShell(const QString& target) override
    {
        opened << target;
        return shellSucceeds;
    }
    void ShowModal(QWidget* dialog) override
    {
        ++modalShown;
        if (onModal)
            onModal(dialog);
    }
};
