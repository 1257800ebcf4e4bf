/*
 * The main window, which draws its own frame from skin pictures and holds a toolbar, a workbook
 * list, a status line and a progress bar. The constructor builds the widgets and wires every
 * signal to a handler through onSignal, so each handler runs inside RunHandler. FormCreate and
 * FormResize then lay out the body and cut the title bar and caption buttons from the pictures
 * held in the hidden PanelImage. The window is also the view a run talks to: startRun passes it
 * with Holders to run_, and the run reads the rows and settings and reports status and progress
 * back to it. state_, StopRequested and closeAfterRun_ keep a single run going at a time and delay
 * closing until it ends.
 */
#include "app/Form1.h"

#include "app/Glyphs.h"
#include "app/ListSkin.h"
#include "app/ManualPath.h"
#include "app/SkinnedFrame.h"
#include "app/TitleBarDrag.h"
#include "controls/TImage.h"
#include "controls/TImgBtn.h"
#include "controls/ToolbarButton.h"
#include "controls/UserInterface.h"
#include "convert/ParseDecimal.h"
#include "convert/RunSettings.h"
#include "list/BrowseForFolder.h"
#include "list/SortCompare.h"
#include "list/WorkbookList.h"
#include "platform/WaitPump.h"
#include "resources/Artwork.h"
#include "settings/TForm2.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

namespace tabulo {

namespace {

// Starting size of the window; FormResize recomputes everything from the live size afterwards.
constexpr int kWindowWidth = 724;
constexpr int kWindowHeight = 534;
// Width of the side borders. It is also the x offset of Panel1, which FormatMenuPoint relies on.
constexpr int kBorderWidth = 4;
constexpr int kBottomHeight = 30;
constexpr int kToolbarHeight = 73;
constexpr int kProgressHeight = 17;

// A path that does not load gives a null QImage, not an error.
QImage SkinImage(const QString& path)
{
    return QImage(path);
}

// Only a line on standard error is all a person would get from a desktop without a
// handler; naming the thing and where it is lets them open it by hand.
void ReportNotOpened(QWidget* owner, const QString& what, const QString& where)
{
    CurrentUserInterface().MessageBox(owner, QStringLiteral("Notice"),
                                      QStringLiteral("Cannot open the %1: the desktop has no program to open it with.\n"
                                                     "You can open it yourself:\n%2")
                                          .arg(what, where),
                                      UserInterface::Icon::None);
}

} // namespace

// Drops the signal's arguments (such as clicked's bool) and calls the member handler with none.
// For that reason the list's column click, which carries a column, is connected by hand below.
template <class Sender, class Signal, class Handler>
void TForm1::onSignal(Sender* sender, Signal signal, Handler handler)
{
    connect(sender, signal, this, [this, handler] { RunHandler(this, [&] { (this->*handler)(); }); });
}

// Widgets are created first and signals connected next. FormCreate comes last because it lays out
// and paints on widgets that must already exist.
TForm1::TForm1(RunFunction run, QWidget* parent)
    : QWidget(parent), run_(std::move(run)),
      // The office's start and a long banded copy keep the GUI thread in the server for
      // seconds; without this a menu just closed stays painted over the list meanwhile.
      // User input waits for the run's own pumping points.
      waitPump_(
          std::make_unique<ScopedWaitPump>([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }))
{
    InstallFontSubstitutes();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tabulo ") + QLatin1String(settings::kVersion));
    // The window draws its own frame (title bar, caption buttons, borders).
    setWindowFlag(Qt::FramelessWindowHint);
    resize(kWindowWidth, kWindowHeight);
    move(268, 130);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    // Image1 is the title bar and gets its picture in FormCreate from ImageTop. Image9 and Image10
    // are the left and right borders and Image2 is the bottom bar, as layOutBody places them.
    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image9 = new TImage(this);
    Image9->setObjectName(QStringLiteral("Image9"));
    Image9->SetStretch(true);
    Image9->SetPicture(SkinImage(artwork::kImage9));
    Image10 = new TImage(this);
    Image10->setObjectName(QStringLiteral("Image10"));
    Image10->SetStretch(true);
    Image10->SetPicture(SkinImage(artwork::kImage10));
    Image2 = new TImage(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->SetStretch(true);
    Image2->SetPicture(SkinImage(artwork::kImage2));

    // Panel1 is the body between the borders. It holds the toolbar picture Image3, the toolbar
    // buttons and Panel2.
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Image3 = new TImage(Panel1);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->SetStretch(true);
    Image3->SetPicture(SkinImage(artwork::kImage3));

    // The last two arguments are the x position and width inside Panel1; the buttons sit side by
    // side at y 8.
    SpeedButton3 = makeButton(QStringLiteral("SpeedButton3"), QStringLiteral("Add"), QStringLiteral("Add File"), 0, 49);
    SpeedButton4 = makeButton(QStringLiteral("SpeedButton4"), QStringLiteral("Adds"), QStringLiteral("Add Folder"), 48,
                              49);
    SpeedButton20 = makeButton(QStringLiteral("SpeedButton20"), QStringLiteral("Remove"),
                               QStringLiteral("Remove Selected"), 96, 49);
    SpeedButton5 = makeButton(QStringLiteral("SpeedButton5"), QStringLiteral("Removes"), QStringLiteral("Remove All"),
                              144, 65);
    SpeedButton6 = makeButton(QStringLiteral("SpeedButton6"), QStringLiteral("Check"), QStringLiteral("Select All"),
                              208, 49);
    SpeedButton18 = makeSeparator(QStringLiteral("SpeedButton18"), 260);
    SpeedButton10 = makeButton(QStringLiteral("SpeedButton10"), QStringLiteral("Setting"), QStringLiteral("Setting"),
                               264, 49);
    SpeedButton11 = makeButton(QStringLiteral("SpeedButton11"), QStringLiteral("Convert"), QStringLiteral("Convert"),
                               312, 57);
    // A narrow arrow button just right of Convert (312 + 57 = 369) that opens the format menu.
    SpeedButton2 = makeButton(QStringLiteral("SpeedButton2"), QString(), QString(), 368, 9);
    SpeedButton2->setIconSize(QSize(10, 10));
    SpeedButton2->setToolButtonStyle(Qt::ToolButtonIconOnly);
    SpeedButton1 = makeButton(QStringLiteral("SpeedButton1"), QStringLiteral("Stop"), QStringLiteral("Stop conversion"),
                              384, 49);
    SpeedButton17 = makeSeparator(QStringLiteral("SpeedButton17"), 436);
    SpeedButton13 = makeButton(QStringLiteral("SpeedButton13"), QStringLiteral("Help"), QStringLiteral("Help"), 440,
                               49);
    SpeedButton14 = makeButton(QStringLiteral("SpeedButton14"), QStringLiteral("Home"), QStringLiteral("Homepage"), 488,
                               49);

    // Panel2 fills the space below the toolbar and holds the list and the progress bar.
    Panel2 = new QWidget(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    ListView1 = new WorkbookList(Panel2);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ProgressBar1 = new QProgressBar(Panel2);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    // Only an initial range; setProgressMaximum replaces the maximum during a run.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    // Drawn after the body so they stay on top of the title bar and the bottom bar.
    ImgBtnMin = new TImgBtn(this);
    ImgBtnMin->setObjectName(QStringLiteral("ImgBtnMin"));
    ImgBtnMax = new TImgBtn(this);
    ImgBtnMax->setObjectName(QStringLiteral("ImgBtnMax"));
    ImgBtnClose = new TImgBtn(this);
    ImgBtnClose->setObjectName(QStringLiteral("ImgBtnClose"));
    // Each caption button is one 25 by 31 cell; SliceButtonImages gives it its pictures in
    // FormCreate.
    for (TImgBtn* b : {ImgBtnMin, ImgBtnMax, ImgBtnClose}) {
        b->resize(25, 31);
        b->SetEnabled(true);
        b->SetSupported(true);
    }

    // The status line: bold yellow text placed over the bottom bar by placeStatusLine. Its
    // translucent background lets the bar's picture show through.
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont statusFont(QStringLiteral("MS Sans Serif"));
    statusFont.setPixelSize(13);
    statusFont.setBold(true);
    Label1->setFont(statusFont);
    Label1->setAttribute(Qt::WA_TranslucentBackground);
    QPalette statusPalette = Label1->palette();
    statusPalette.setColor(QPalette::WindowText, QColor(255, 255, 0));
    Label1->setPalette(statusPalette);

    // PanelImage only holds source pictures (caption-button cells, title band, list texture).
    // FormCreate hides it and reads their Picture() for slicing.
    PanelImage = new QWidget(this);
    PanelImage->setObjectName(QStringLiteral("PanelImage"));
    PanelImage->setGeometry(296, 200, 265, 185);
    ImageM = new TImage(PanelImage);
    ImageM->setObjectName(QStringLiteral("ImageM"));
    ImageM->SetPicture(SkinImage(artwork::kImageM));
    ImageTop = new TImage(PanelImage);
    ImageTop->setObjectName(QStringLiteral("ImageTop"));
    ImageTop->SetPicture(SkinImage(artwork::kImageTop));
    ImageBk = new TImage(PanelImage);
    ImageBk->setObjectName(QStringLiteral("ImageBk"));
    ImageBk->SetPicture(SkinImage(artwork::kImageBk));
    icon_ = QImage(artwork::kIcon16);

    // PopupMenu1 is the list's context menu. PopupMenu2 is the format menu, and each of its items
    // starts a run.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Remove1 = PopupMenu1->addAction(QStringLiteral("Remove"));
    RemoveAll1 = PopupMenu1->addAction(QStringLiteral("Remove All"));
    CheckAll1 = PopupMenu1->addAction(QStringLiteral("Check All"));
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    ojpg1 = PopupMenu2->addAction(QStringLiteral("to jpg"));
    to1 = PopupMenu2->addAction(QStringLiteral("to png"));
    tobmp1 = PopupMenu2->addAction(QStringLiteral("to bmp"));

    onSignal(SpeedButton3, &QToolButton::clicked, &TForm1::SpeedButton3Click);
    onSignal(SpeedButton4, &QToolButton::clicked, &TForm1::SpeedButton4Click);
    onSignal(SpeedButton20, &QToolButton::clicked, &TForm1::SpeedButton20Click);
    onSignal(SpeedButton5, &QToolButton::clicked, &TForm1::SpeedButton5Click);
    onSignal(SpeedButton6, &QToolButton::clicked, &TForm1::SpeedButton6Click);
    onSignal(SpeedButton10, &QToolButton::clicked, &TForm1::SpeedButton10Click);
    onSignal(SpeedButton11, &QToolButton::clicked, &TForm1::SpeedButton11Click);
    onSignal(SpeedButton2, &QToolButton::clicked, &TForm1::SpeedButton2Click);
    onSignal(SpeedButton1, &QToolButton::clicked, &TForm1::SpeedButton1Click);
    onSignal(SpeedButton13, &QToolButton::clicked, &TForm1::SpeedButton13Click);
    onSignal(SpeedButton14, &QToolButton::clicked, &TForm1::SpeedButton14Click);
    onSignal(Remove1, &QAction::triggered, &TForm1::Remove1Click);
    onSignal(RemoveAll1, &QAction::triggered, &TForm1::RemoveAll1Click);
    onSignal(CheckAll1, &QAction::triggered, &TForm1::CheckAll1Click);
    onSignal(ojpg1, &QAction::triggered, &TForm1::ojpg1Click);
    onSignal(to1, &QAction::triggered, &TForm1::to1Click);
    onSignal(tobmp1, &QAction::triggered, &TForm1::tobmp1Click);
    connect(ListView1, &WorkbookList::ColumnClicked, this,
            [this](int column) { RunHandler(this, [&] { ListView1ColumnClick(column); }); });
    // The context menu is opened directly, not through RunHandler. pos comes in viewport
    // coordinates and is mapped to the screen.
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos)); });
    onSignal(ImgBtnMin, &TImage::OnClick, &TForm1::ImgBtnMinClick);
    onSignal(ImgBtnMax, &TImage::OnClick, &TForm1::ImgBtnMaxClick);
    onSignal(ImgBtnClose, &TImage::OnClick, &TForm1::ImgBtnCloseClick);
    onSignal(Image1, &TImage::OnDblClick, &TForm1::Image1DblClick);
    // The callback reads maximised_ at each drag, so the drag always sees the current state.
    Image1Drag = new TitleBarDrag(this, Image1, [this] { return maximised_; });

    FormCreate();
}

// Holders is released here, before the child widgets are torn down.
TForm1::~TForm1()
{
    FormDestroy();
}

// Every toolbar button is a ToolbarButton in Panel1, 57 pixels high, with white Arial text under a
// 32-pixel glyph. NoFocus keeps a click from taking keyboard focus from the list.
QToolButton* TForm1::makeButton(const QString& name, const QString& caption, const QString& hint, int left, int width)
{
    auto* button = new ToolbarButton(Panel1);
    button->setObjectName(name);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setText(caption);
    button->setToolTip(hint);
    // The glyph is looked up by object name, so renaming a button changes its icon.
    button->setIcon(QIcon(QPixmap::fromImage(ToolbarGlyph(name))));
    button->setIconSize(QSize(32, 32));
    button->setGeometry(left, 8, width, 57);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    button->setPalette(palette);
    return button;
}

// A disabled, 1-pixel-wide button that serves as a vertical rule between toolbar groups.
QToolButton* TForm1::makeSeparator(const QString& name, int left)
{
    auto* separator = new QToolButton(Panel1);
    separator->setObjectName(name);
    separator->setAutoRaise(true);
    separator->setEnabled(false);
    separator->setFocusPolicy(Qt::NoFocus);
    separator->setGeometry(left, 16, 1, 35);
    return separator;
}

void TForm1::FormCreate()
{
    // Layout comes first because the region, title bar and button places all read the current
    // sizes.
    layOutBody();
    setWindowRegion();
    // Double buffering: every widget paints through the window's backing store, so the
    // overlapping pictures of the frame never flicker; there is nothing to switch on.
    PanelImage->hide();
    // Drawn only after layOutBody has given Image1 the window's width.
    BuildTitleBar(Image1, ImageTop->Picture(), kTitleEdge, kTitleBand);
    placeCaptionButtons();
    // Minimise and close use fixed columns. Maximise goes through sliceMaximiseButton so that
    // maximiseColumn_ is recorded.
    SliceButtonImages(ImgBtnMin, ImageM->Picture(), kCellWidth, kCellHeight, kMinimiseColumn, 0);
    sliceMaximiseButton(false);
    SliceButtonImages(ImgBtnClose, ImageM->Picture(), kCellWidth, kCellHeight, kCloseColumn, 0);
    QImage title = Image1->Picture();
    DrawIconAndCaption(title, icon_, windowTitle(), CaptionStyle::Creation);
    Image1->SetPicture(title);
    placeStatusLine();
    // Recorded so resizeEvent can ignore the repeat of this size that arrives when the window is
    // shown.
    frameSize_ = size();

    HookHeaderPaint(ListView1, QColor(220, 230, 244));
    InstallListTexture(ListView1, ImageBk->Picture());
    QPalette barPalette = ProgressBar1->palette();
    barPalette.setColor(QPalette::Highlight, QColor(0, 128, 0));
    ProgressBar1->setPalette(barPalette);
    // The bar starts hidden, and the second layOutBody hands its 17 pixels to the list.
    ProgressBar1->hide();
    layOutBody();
    // Created once here; startRun passes it by reference to every run.
    Holders = std::make_unique<OutputHolders>();
    StopRequested = false;
    // Brings the format items into line with state_ before any click.
    updateActions();
    readLocale();
}

void TForm1::FormDestroy()
{
    Holders.reset();
}

// Repeats FormCreate's frame steps for the new size, with the resize style of caption. The
// minimise and close cells do not depend on size, so they are not cut again.
void TForm1::FormResize()
{
    setWindowRegion();
    layOutBody();
    BuildTitleBar(Image1, ImageTop->Picture(), kTitleEdge, kTitleBand);
    placeCaptionButtons();
    QImage title = Image1->Picture();
    DrawIconAndCaption(title, icon_, windowTitle(), CaptionStyle::Resize);
    Image1->SetPicture(title);
    placeStatusLine();
    frameSize_ = size();
}

void TForm1::setWindowRegion()
{
    // Only the area inside the rounded region is painted or receives clicks.
    setMask(RoundedWindowRegion(size()));
}

// Each button is raised so the title bar, repainted beneath it, never covers it.
void TForm1::placeCaptionButtons()
{
    const CaptionButtonPlaces places = CaptionButtonPlacesFor(width());
    ImgBtnMin->raise();
    ImgBtnMin->move(places.minimise);
    ImgBtnMax->raise();
    ImgBtnMax->move(places.maximise);
    ImgBtnClose->raise();
    ImgBtnClose->move(places.close);
}

void TForm1::placeStatusLine()
{
    // adjustSize first so the whole text shows. The place depends only on the bottom bar's
    // geometry and the panel's width, and raising keeps the label above Image2.
    Label1->adjustSize();
    Label1->move(StatusLinePlace(Image2->geometry(), Panel1->width()));
    Label1->raise();
}

void TForm1::sliceMaximiseButton(bool maximised)
{
    // Remembered so changeEvent can skip slicing again when the right cell is already shown.
    maximiseColumn_ = MaximiseButtonColumn(maximised);
    SliceButtonImages(ImgBtnMax, ImageM->Picture(), kCellWidth, kCellHeight, maximiseColumn_, 0);
}

// Stacks the title bar, the body and the bottom bar, with Panel1 inset by the borders. At width
// 724, Panel1 is 716 wide at x 4 and Image10 sits at x 720. Inside Panel2, the list takes the
// height left after the bar when the bar is shown.
void TForm1::layOutBody()
{
    const int w = width();
    const int h = height();
    const int bodyTop = kTitleHeight;
    // Clamped at 0 so a window shorter than title plus bottom bar gets no negative heights.
    const int bodyHeight = std::max(0, h - kTitleHeight - kBottomHeight);

    Image1->setGeometry(0, 0, w, kTitleHeight);
    Image2->setGeometry(0, h - kBottomHeight, w, kBottomHeight);
    Image9->setGeometry(0, bodyTop, kBorderWidth, bodyHeight);
    Image10->setGeometry(w - kBorderWidth, bodyTop, kBorderWidth, bodyHeight);
    Panel1->setGeometry(kBorderWidth, bodyTop, std::max(0, w - 2 * kBorderWidth), bodyHeight);

    const int panelWidth = Panel1->width();
    Image3->setGeometry(0, 0, panelWidth, kToolbarHeight);
    const int listAreaHeight = std::max(0, bodyHeight - kToolbarHeight);
    Panel2->setGeometry(0, kToolbarHeight, panelWidth, listAreaHeight);
    // A hidden bottom-aligned bar gives its room to the list.
    const int barHeight = ProgressBar1->isVisibleTo(Panel2) ? kProgressHeight : 0;
    ListView1->setGeometry(0, 0, panelWidth, std::max(0, listAreaHeight - barHeight));
    // The bar is always placed at the bottom, even when hidden, so showing it needs only this same
    // layout pass.
    ProgressBar1->setGeometry(0, listAreaHeight - kProgressHeight, panelWidth, kProgressHeight);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Showing the window delivers the size it was created with once more; the caption
    // keeps the look the creation handler gave it until the size really changes.
    if (size() != frameSize_)
        FormResize();
}

// Double-clicking the title bar toggles maximise just like the button.
void TForm1::Image1DblClick()
{
    ImgBtnMaxClick();
}

void TForm1::ImgBtnMinClick()
{
    showMinimized();
}

// Toggles between maximised and normal by setting the geometry itself and saving the normal
// geometry on the way in. Restoring happens only if a normal geometry was saved.
void TForm1::ImgBtnMaxClick()
{
    const bool maximise = !maximised_;
    ImgBtnMax->raise();
    ImgBtnMax->move(CaptionButtonPlacesFor(width()).maximise);
    // Cut before the state changes: the release that ends this click shows the new
    // hover cell.
    sliceMaximiseButton(maximise);
    maximised_ = maximise;
    // The frame maximises itself by geometry: without a window manager no one else would,
    // and a window state set by hand is dropped by Qt at the first change of geometry.
    if (maximise) {
        normalGeometry_ = geometry();
        // With no screen, the state and button still flip but the geometry stays.
        if (QScreen* s = screen())
            setGeometry(MaximisedGeometry(s->geometry(), s->availableGeometry()));
    } else if (normalGeometry_.isValid()) {
        setGeometry(normalGeometry_);
    }
}

void TForm1::ImgBtnCloseClick()
{
    close();
}

// While a run is going the close is refused and flagged. EndOfRun in startRun closes the window
// after run_ returns.
void TForm1::closeEvent(QCloseEvent* event)
{
    if (Running()) {
        // The run goes on to its end; the window closes once it has returned.
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        readLocale();
    // The frame never sets a window state itself, so a change of the maximised state comes
    // from the window manager (a keyboard shortcut): the frame and its button follow.
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // True when the state before the change included maximised.
        const bool was = change->oldState() & Qt::WindowMaximized;
        if (was != isMaximized()) {
            // The window manager maximised a window the frame thought was normal, so its normal
            // geometry is saved for a later restore through the button.
            if (isMaximized() && !maximised_)
                normalGeometry_ = normalGeometry();
            maximised_ = isMaximized();
            if (maximiseColumn_ != MaximiseButtonColumn(maximised_))
                sliceMaximiseButton(maximised_);
        }
    }
    QWidget::changeEvent(event);
}

// Called at creation and on every locale change. It refreshes the decimal separator and the list's
// time-stamp format from the system locale.
void TForm1::readLocale()
{
    ReadDecimalSeparator();
    ListView1->SetStampFormat(StampFormat::FromLocale(QLocale::system()));
}

QString TForm1::AddFileFilter()
{
    // Three filter entries separated by ";;". The first accepts the same five extensions that
    // folder scans take.
    return QStringLiteral("All Excel Presentations (*.xls *.xlsx *.xlsm *.xlsb *.xlam);;"
                          "Microsoft Excel(97-2003)(*.xls) (*.xls);;"
                          "Microsoft Excel(2007-2010)(*.xlsx;*.xlsm;*.xlsb;*.xlam) (*.xlsx *.xlsm *.xlsb *.xlam)");
}

// Folders are added as they are. A file is named in the status line, as it was given, when
// AddWorkbookFile returns false: passing "a.xlsx" and "gone.xls" where only the second is refused
// shows "Not found: gone.xls".
void TForm1::OpenPaths(const QStringList& paths)
{
    QStringList missing;
    for (const QString& path : paths) {
        const QFileInfo entry(path);
        if (entry.isDir())
            ListView1->AddWorkbookFolder(entry.absoluteFilePath());
        else if (!ListView1->AddWorkbookFile(entry.absoluteFilePath()))
            missing << path;
    }
    if (!missing.isEmpty())
        setStatusText(QStringLiteral("Not found: %1").arg(missing.join(QStringLiteral(", "))));
}

void TForm1::SpeedButton3Click()
{
    Label1->clear();
    // lastChosenFile_ gives the dialog its starting place; the first file chosen becomes the next
    // start.
    const QStringList files = CurrentUserInterface().OpenFileNames(this, AddFileFilter(), lastChosenFile_);
    if (files.isEmpty())
        return;
    lastChosenFile_ = files.first();
    for (const QString& file : files)
        ListView1->AddWorkbookFile(file);
}

void TForm1::SpeedButton4Click()
{
    Label1->clear();
    const QString folder = BrowseForFolder(QString(), this);
    // An empty result means the folder dialog was cancelled.
    if (folder.isEmpty())
        return;
    ListView1->AddWorkbookFolder(folder);
}

void TForm1::SpeedButton20Click()
{
    ListView1->RemoveSelected();
}

void TForm1::SpeedButton5Click()
{
    ListView1->RemoveAll();
}

void TForm1::SpeedButton6Click()
{
    ListView1->InvertChecks();
}

void TForm1::SpeedButton10Click()
{
    // With no settings form, the button does nothing.
    if (Form2)
        CurrentUserInterface().ShowModal(Form2);
}

void TForm1::SpeedButton11Click()
{
    // Convert only clicks the arrow button, so both open the format menu through
    // SpeedButton2Click.
    SpeedButton2->click();
}

QPoint TForm1::FormatMenuPoint() const
{
    // The button's geometry is relative to Panel1, which sits at (kBorderWidth, kTitleHeight) in
    // the window. Adding those offsets gives window coordinates just below Convert: x 312 + 4 =
    // 316, y 8 + 57 + kTitleHeight.
    return QPoint(SpeedButton11->x() + kBorderWidth, SpeedButton11->y() + SpeedButton11->height() + kTitleHeight);
}

void TForm1::SpeedButton2Click()
{
    PopupMenu2->popup(mapToGlobal(FormatMenuPoint()));
}

void TForm1::SpeedButton1Click()
{
    // Sets the flag whether or not a run is going. Running becomes Stopping, and since only Idle
    // enables the format items, none of them can start a run until the current one returns.
    StopRequested = true;
    if (state_ == RunState::Running)
        setRunState(RunState::Stopping);
    Label1->clear();
    // The bar is hidden and the list relaid at once rather than waiting for the run to wind down.
    ProgressBar1->hide();
    layOutBody();
}

void TForm1::SpeedButton13Click()
{
    // ManualPath looks next to the executable and returns empty when there is no manual.
    const QString help = ManualPath(QCoreApplication::applicationDirPath());
    // A missing manual shows nothing.
    if (help.isEmpty())
        return;
    if (!CurrentUserInterface().OpenWithShell(help))
        ReportNotOpened(this, QStringLiteral("manual"), help);
}

void TForm1::SpeedButton14Click()
{
    const QString address = QString::fromLatin1(kHomePageAddress);
    if (!CurrentUserInterface().OpenWithShell(address))
        ReportNotOpened(this, QStringLiteral("home page"), address);
}

void TForm1::Remove1Click()
{
    // The menu items click their toolbar buttons, so each action has one handler reached through
    // one signal path.
    SpeedButton20->click();
}

void TForm1::RemoveAll1Click()
{
    SpeedButton5->click();
}

void TForm1::CheckAll1Click()
{
    SpeedButton6->click();
}

void TForm1::ojpg1Click()
{
    startRun(ConversionFormat::Jpeg);
}

void TForm1::to1Click()
{
    startRun(ConversionFormat::Png);
}

void TForm1::tobmp1Click()
{
    startRun(ConversionFormat::Bmp);
}

void TForm1::setRunState(RunState state)
{
    state_ = state;
    updateActions();
}

void TForm1::updateActions()
{
    // One run at a time: a run pumps events, and a format item chosen meanwhile would start
    // a second run inside the first. Everything else keeps working during a run, Stop and
    // Setting included.
    const bool idle = state_ == RunState::Idle;
    // Only Idle enables the items, so they stay disabled through Stopping as well as Running.
    for (QAction* item : {ojpg1, to1, tobmp1})
        item->setEnabled(idle);
}

void TForm1::startRun(ConversionFormat format)
{
    // A click that still gets here during a run is refused without a word.
    if (Running() || !run_)
        return;
    // Cleared so that a Stop pressed before this run does not cancel it.
    StopRequested = false;
    setRunState(RunState::Running);
    // A destructor, so the state returns to Idle even when run_ throws. The close is posted with a
    // zero timer so it happens from the event loop after this handler has returned, not inside it.
    struct EndOfRun {
        TForm1* form;
        ~EndOfRun()
        {
            form->setRunState(RunState::Idle);
            if (form->closeAfterRun_) {
                form->closeAfterRun_ = false;
                QTimer::singleShot(0, form, &QWidget::close);
            }
        }
    } endOfRun{this};
    // The window itself is passed as the run's view.
    run_(*this, *Holders, format);
}

void TForm1::ListView1ColumnClick(int column)
{
    // Stored before sorting because the comparator reads it on every comparison.
    SortColumn = column;
    ListView1->SortRows([this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return ListView1Compare(a, b); });
}

int TForm1::ListView1Compare(const QTreeWidgetItem* Item1, const QTreeWidgetItem* Item2) const
{
    // Column 0 is sorted by ColumnName. The result is CompareSortKeys applied to the two cells'
    // text.
    const int column = SortColumn == 0 ? int(ColumnName) : SortColumn;
    return CompareSortKeys(Item1->text(column), Item2->text(column));
}

void TForm1::setStatusText(const QString& text)
{
    Label1->setText(text);
    // Resizes the label to the new text; its position is set only by placeStatusLine.
    Label1->adjustSize();
}

void TForm1::repaintStatus()
{
    // repaint() paints at once instead of waiting for the event loop, which a run keeping the
    // thread busy would delay.
    Label1->repaint();
}

void TForm1::repaintWindow()
{
    repaint();
}

void TForm1::setProgressVisible(bool visible)
{
    // Relayout so the list gives up or takes back the bar's room.
    ProgressBar1->setVisible(visible);
    layOutBody();
}

void TForm1::setProgressMaximum(int maximum)
{
    ProgressBar1->setMaximum(maximum);
}

void TForm1::setProgressPosition(int position)
{
    ProgressBar1->setValue(position);
}

void TForm1::showMessage(const QString& caption, const QString& text)
{
    CurrentUserInterface().MessageBox(this, caption, text, UserInterface::Icon::None);
}

void TForm1::processEvents()
{
    // Unlike waitPump_, which leaves out user input, this lets clicks such as Stop through at the
    // run's own pumping points.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int TForm1::rowCount() const
{
    return ListView1->RowCount();
}

bool TForm1::rowChecked(int row) const
{
    const auto r = ListView1->Row(row);
    // A row that ListView1 cannot return counts as unchecked, and rowPath gives it an empty path.
    return r && r->checked;
}

QString TForm1::rowPath(int row) const
{
    const auto r = ListView1->Row(row);
    return r ? r->path : QString();
}

QString TForm1::scalePercentText() const
{
    // Without the settings form, the scale falls back to its starting setting text and the folder
    // to DefaultOutputFolder().
    return Form2 ? Form2->ScalePercentText() : settings::StartText(settings::kScalePercent);
}

QString TForm1::outputFolderText() const
{
    return Form2 ? Form2->OutputFolderText() : DefaultOutputFolder();
}

void TForm1::openFolder(const QString& folder)
{
    // The notice shows the absolute path so the folder can be found by hand.
    if (!CurrentUserInterface().OpenWithShell(folder))
        ReportNotOpened(this, QStringLiteral("output folder"), QFileInfo(folder).absoluteFilePath());
}

} // namespace tabulo
