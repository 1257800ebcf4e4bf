#pragma once

#include "convert/ConvertChecked.h"
#include "convert/RunView.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;
class QTreeWidgetItem;

namespace tabulo {

class ScopedWaitPump;

class TForm2;
class TImage;
class TImgBtn;
class TitleBarDrag;
class WorkbookList;

// The project's home page, opened by the Home button.
inline constexpr const char* kHomePageAddress = "https://github.com/tabulo-app/tabulo";

// The manual's file name, looked up next to the executable, then in the installed data
// folder (ManualPath).
inline constexpr const char* kHelpFileName = "tabulo.html";

// Runs a conversion for the window: ConvertChecked in the program, a fake in tests.
using RunFunction = std::function<RunReport(RunView&, OutputHolders&, ConversionFormat)>;

// The main window: toolbar, workbook list, status line, progress bar, and the view the
// conversion run reports to. Every command is a handler named after its component; menu
// items that repeat a toolbar command click that button, so the button's handler is the
// only home of the command.
class TForm1 : public QWidget, public RunView {
    Q_OBJECT
public:
    explicit TForm1(RunFunction run, QWidget* parent = nullptr);
    ~TForm1() override;

    // The settings dialog, made right after this window and kept for the process's life.
    void SetForm2(TForm2* form2) { Form2 = form2; }

    // Components, named as in the window's layout.
    TImage* Image1 = nullptr; // title bar
    TImgBtn* ImgBtnClose = nullptr;
    TImgBtn* ImgBtnMax = nullptr;
    TImgBtn* ImgBtnMin = nullptr;
    TImage* Image9 = nullptr;  // left border
    TImage* Image10 = nullptr; // right border
    TImage* Image2 = nullptr;  // bottom bar
    QLabel* Label1 = nullptr;  // status line
    QWidget* Panel1 = nullptr; // body
    TImage* Image3 = nullptr;  // toolbar background
    QToolButton* SpeedButton3 = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QToolButton* SpeedButton20 = nullptr;
    QToolButton* SpeedButton5 = nullptr;
    QToolButton* SpeedButton6 = nullptr;
    QToolButton* SpeedButton18 = nullptr;
    QToolButton* SpeedButton10 = nullptr;
    QToolButton* SpeedButton11 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton17 = nullptr;
    QToolButton* SpeedButton13 = nullptr;
    QToolButton* SpeedButton14 = nullptr;
    QWidget* Panel2 = nullptr; // list area
    WorkbookList* ListView1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QWidget* PanelImage = nullptr;      // holder of the skin's source pictures, never shown
    TImage* ImageM = nullptr;           // caption button cells
    TImage* ImageTop = nullptr;         // title bar strip
    TImage* ImageBk = nullptr;          // list texture
    TitleBarDrag* Image1Drag = nullptr; // moves the window by its title bar
    QMenu* PopupMenu1 = nullptr;        // the list's context menu
    QAction* Remove1 = nullptr;
    QAction* RemoveAll1 = nullptr;
    QAction* CheckAll1 = nullptr;
    QMenu* PopupMenu2 = nullptr; // the format menu
    QAction* ojpg1 = nullptr;
    QAction* to1 = nullptr;
    QAction* tobmp1 = nullptr;

    TForm2* Form2 = nullptr;
    int SortColumn = 0;
    bool StopRequested = false;
    std::unique_ptr<OutputHolders> Holders; // JpegHolder, PngHolder, BitmapHolder

    // Idle, or inside a run started from the format menu; Stopping once Stop was pressed
    // during it, until the run has returned.
    enum class RunState { Idle, Running, Stopping };
    RunState State() const { return state_; }
    bool Running() const { return state_ != RunState::Idle; }
    // The frame's state: maximised by ImgBtnMaxClick (or the window manager), else normal.
    bool Maximised() const { return maximised_; }

    // Handlers.
    void FormCreate();
    void FormDestroy();
    void FormResize(); // lays the frame out for the window's current size
    void Image1DblClick();
    void ImgBtnMinClick();
    void ImgBtnMaxClick();
    void ImgBtnCloseClick();
    void SpeedButton3Click();  // Add File
    void SpeedButton4Click();  // Add Folder
    void SpeedButton20Click(); // Remove Selected
    void SpeedButton5Click();  // Remove All
    void SpeedButton6Click();  // Check (inverts)
    void SpeedButton10Click(); // Setting
    void SpeedButton11Click(); // Convert: clicks SpeedButton2
    void SpeedButton2Click();  // opens the format menu under Convert
    void SpeedButton1Click();  // Stop
    void SpeedButton13Click(); // Help
    void SpeedButton14Click(); // Home
    void Remove1Click();
    void RemoveAll1Click();
    void CheckAll1Click();
    void ojpg1Click();
    void to1Click();
    void tobmp1Click();
    void ListView1ColumnClick(int column);
    int ListView1Compare(const QTreeWidgetItem* Item1, const QTreeWidgetItem* Item2) const;

    // Where the format menu opens, in this window's coordinates: the lower-left corner of
    // the Convert button.
    QPoint FormatMenuPoint() const;

    // Workbooks named when the program starts (a desktop opening files with it): a file
    // is added as Add File adds it, a folder as Add Folder does; paths that do not exist
    // are named in the status line.
    void OpenPaths(const QStringList& paths);

    // The file filter of Add File.
    static QString AddFileFilter();

    // RunView.
    void setStatusText(const QString& text) override;
    void repaintStatus() override;
    void repaintWindow() override;
    void setProgressVisible(bool visible) override;
    void setProgressMaximum(int maximum) override;
    void setProgressPosition(int position) override;
    void showMessage(const QString& caption, const QString& text) override;
    void processEvents() override;
    bool stopRequested() const override { return StopRequested; }
    void clearStopRequested() override { StopRequested = false; }
    int rowCount() const override;
    bool rowChecked(int row) const override;
    QString rowPath(int row) const override;
    QString scalePercentText() const override;
    QString outputFolderText() const override;
    void openFolder(const QString& folder) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QToolButton* makeButton(const QString& name, const QString& caption, const QString& hint, int left, int width);
    QToolButton* makeSeparator(const QString& name, int left);
    // The aligned components: title bar, borders, bottom bar, body, toolbar, list, bar.
    void layOutBody();
    // Steps shared by FormCreate and FormResize.
    void setWindowRegion();
    void placeCaptionButtons();
    void placeStatusLine();
    void sliceMaximiseButton(bool maximised);
    void readLocale();
    // The format menu items: a run of the format, unless one is already in progress.
    void startRun(ConversionFormat format);
    void setRunState(RunState state);
    // The one place that turns the run state into what the window offers.
    void updateActions();
    // Connects a signal to a handler that reports errors instead of letting them escape.
    template <class Sender, class Signal, class Handler>
    void onSignal(Sender* sender, Signal signal, Handler handler);

    RunFunction run_;
    std::unique_ptr<ScopedWaitPump> waitPump_;
    QImage icon_;            // the application icon drawn into the title bar
    QSize frameSize_;        // the size the frame was last laid out for
    QRect normalGeometry_;   // where a maximised window goes back to
    int maximiseColumn_ = 0; // the cell column ImgBtnMax was last cut from
    bool maximised_ = false;
    RunState state_ = RunState::Idle;
    bool closeAfterRun_ = false;
    QString lastChosenFile_;
};

} // namespace tabulo
