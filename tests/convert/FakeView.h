/*
 * Stands in for the window in memory: each setter the run calls appends to or overwrites a public
 * field the test inspects afterwards, and each getter returns a field the test set beforehand.
 * processEvents counts the pump and then runs onPump, so a test can change the scale, the stop
 * flag or the rows at the moment the run yields to events. A row read outside rows is counted in
 * rowsReadPastEnd before rows.at throws std::out_of_range.
 */
#pragma once

#include "convert/RunView.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>
#include <utility>
#include <vector>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tabulo::test {

struct FakeRow {
    bool checked = true;
    QString path;
};

// The window as a run sees it, recording what the run did to it.
class FakeView : public RunView {
public:
    void setStatusText(const QString& text) override { statusTexts.append(text); }
    void setProgressVisible(bool visible) override
    {
        progressVisible = visible;
        // Stays true once any call has shown the bar, so a run that ends with the bar hidden still
        // shows that it was shown.
        progressEverShown = progressEverShown || visible;
    }
    void setProgressMaximum(int maximum) override { progressMaximum = maximum; }
    // Pairs each position with the maximum current at that moment: setProgressMaximum(3) then
    // setProgressPosition(1) stores (3, 1), so a step reported against a stale maximum shows.
    void setProgressPosition(int position) override { progress.emplace_back(progressMaximum, position); }
    void showMessage(const QString& caption, const QString& text) override { messages.emplace_back(caption, text); }
    void processEvents() override
    {
        ++pumps;
        if (onPump)
            onPump();
    }
    bool stopRequested() const override { return stop; }
    void clearStopRequested() override { stop = false; }
    int rowCount() const override { return int(rows.size()); }
    bool rowChecked(int row) const override
    {
        checkRow(row);
        return rows.at(row).checked;
    }
    QString rowPath(int row) const override
    {
        checkRow(row);
        return rows.at(row).path;
    }
    QString scalePercentText() const override { return scale; }
    QString outputFolderText() const override { return folder; }
    void openFolder(const QString& path) override { openedFolders.append(path); }

    // The last status text set, or an empty string if the run set none.
    QString status() const { return statusTexts.isEmpty() ? QString() : statusTexts.last(); }

    std::vector<FakeRow> rows;
    QString scale = QStringLiteral("100");
    QString folder;
    bool stop = false;
    std::function<void()> onPump;

    QStringList statusTexts;
    bool progressVisible = false;
    bool progressEverShown = false;
    int progressMaximum = 0;
    std::vector<std::pair<int, int>> progress; // (maximum, position) per step
    std::vector<std::pair<QString, QString>> messages;
    QStringList openedFolders;
    int pumps = 0;
    // Mutable because the const row getters count through checkRow.
    mutable int rowsReadPastEnd = 0;

private:
    // Only counts; the caller's rows.at still throws for the same row, so the count is kept even
    // when the exception ends the run.
    void checkRow(int row) const
    {
        if (row < 0 || row >= int(rows.size()))
            ++rowsReadPastEnd;
    }
};

} // namespace tabulo::test
