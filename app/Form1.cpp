#include "app/Form1.h"

#include "app/Glyphs.h"
#include "controls/TImage.h"
#include "controls/TImgBtn.h"
#include "convert/ParseDecimal.h"
#include "list/BrowseForFolder.h"
#include "list/SortCompare.h"
#include "list/WorkbookList.h"
#include "platform/UserInterface.h"
#include "settings/TForm2.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

namespace tabulo {

namespace {

constexpr int kWindowWidth = 724;
constexpr int kWindowHeight = 534;
constexpr int kTitleHeight = 33;
constexpr int kBorderWidth = 4;
constexpr int kBottomHeight = 30;
constexpr int kToolbarHeight = 73;
constexpr int kProgressHeight = 17;

QImage CaptionCell(QColor colour, int symbol)
{
    QImage cell(25, 31, QImage::Format_ARGB32_Premultiplied);
    cell.fill(QColor(60, 50, 70));
    QPainter p(&cell);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(12.5, 14.5), 9, 9);
    p.setPen(QPen(Qt::white, 2));
    if (symbol == 0)
        p.drawLine(QPointF(8.5, 17.5), QPointF(16.5, 17.5));
    else if (symbol == 1)
        p.drawRect(QRectF(8.5, 10.5, 8, 8));
    else {
        p.drawLine(QPointF(9, 11), QPointF(16, 18));
        p.drawLine(QPointF(16, 11), QPointF(9, 18));
    }
    return cell;
}

void SkinCaptionButton(TImgBtn* button, int symbol)
{
    // The rest, hover and pressed cells of the skin to come: orange, blue, green.
    button->SetPic(CaptionCell(QColor(235, 130, 30), symbol));
    button->SetPicUp(CaptionCell(QColor(40, 120, 230), symbol));
    button->SetPicDown(CaptionCell(QColor(40, 170, 60), symbol));
}

} // namespace

template <class Sender, class Signal, class Handler>
void TForm1::onSignal(Sender* sender, Signal signal, Handler handler)
{
    connect(sender, signal, this, [this, handler] { RunHandler(this, [&] { (this->*handler)(); }); });
}

TForm1::TForm1(RunFunction run, QWidget* parent) : QWidget(parent), run_(std::move(run))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tabulo 2.6"));
    resize(kWindowWidth, kWindowHeight);
    move(268, 130);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    setFont(font);

    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image9 = new TImage(this);
    Image9->setObjectName(QStringLiteral("Image9"));
    Image9->SetStretch(true);
    Image9->SetPicture(SkinPicture(QStringLiteral(":/skin/Image9.bmp"), {4, 15}, QColor(102, 44, 83)));
    Image10 = new TImage(this);
    Image10->setObjectName(QStringLiteral("Image10"));
    Image10->SetStretch(true);
    Image10->SetPicture(SkinPicture(QStringLiteral(":/skin/Image10.bmp"), {4, 15}, QColor(40, 7, 27)));
    Image2 = new TImage(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->SetStretch(true);
    Image2->SetPicture(SkinPicture(QStringLiteral(":/skin/Image2.bmp"), {700, 38}, QColor(45, 12, 35)));

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Image3 = new TImage(Panel1);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->SetStretch(true);
    Image3->SetPicture(SkinPicture(QStringLiteral(":/skin/Image3.bmp"), {700, 73}, QColor(92, 38, 96)));

    SpeedButton3 = makeButton(QStringLiteral("SpeedButton3"), QStringLiteral("Add"), QStringLiteral("Add File"), 0, 49);
    SpeedButton4 = makeButton(QStringLiteral("SpeedButton4"), QStringLiteral("Adds"), QStringLiteral("Add Folder"), 48, 49);
    SpeedButton20 = makeButton(QStringLiteral("SpeedButton20"), QStringLiteral("Remove"), QStringLiteral("Remove Selected"), 96, 49);
    SpeedButton5 = makeButton(QStringLiteral("SpeedButton5"), QStringLiteral("Removes"), QStringLiteral("Remove All"), 144, 65);
    SpeedButton6 = makeButton(QStringLiteral("SpeedButton6"), QStringLiteral("Check"), QStringLiteral("Select All"), 208, 49);
    SpeedButton18 = makeSeparator(QStringLiteral("SpeedButton18"), 260);
    SpeedButton10 = makeButton(QStringLiteral("SpeedButton10"), QStringLiteral("Setting"), QStringLiteral("Setting"), 264, 49);
    SpeedButton11 = makeButton(QStringLiteral("SpeedButton11"), QStringLiteral("Convert"), QStringLiteral("Convert"), 312, 57);
    SpeedButton2 = makeButton(QStringLiteral("SpeedButton2"), QString(), QString(), 368, 9);
    SpeedButton2->setIconSize(QSize(10, 10));
    SpeedButton2->setToolButtonStyle(Qt::ToolButtonIconOnly);
    SpeedButton1 = makeButton(QStringLiteral("SpeedButton1"), QStringLiteral("Stop"), QStringLiteral("Stop conversion"), 384, 49);
    SpeedButton17 = makeSeparator(QStringLiteral("SpeedButton17"), 436);
    SpeedButton13 = makeButton(QStringLiteral("SpeedButton13"), QStringLiteral("Help"), QStringLiteral("Help"), 440, 49);
    SpeedButton14 = makeButton(QStringLiteral("SpeedButton14"), QStringLiteral("Home"), QStringLiteral("Homepage"), 488, 49);

    Panel2 = new QWidget(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    ListView1 = new WorkbookList(Panel2);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ProgressBar1 = new QProgressBar(Panel2);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    // Drawn after the body so they stay on top of the title bar and the bottom bar.
    ImgBtnMin = new TImgBtn(this);
    ImgBtnMin->setObjectName(QStringLiteral("ImgBtnMin"));
    ImgBtnMax = new TImgBtn(this);
    ImgBtnMax->setObjectName(QStringLiteral("ImgBtnMax"));
    ImgBtnClose = new TImgBtn(this);
    ImgBtnClose->setObjectName(QStringLiteral("ImgBtnClose"));
    for (TImgBtn* b : {ImgBtnMin, ImgBtnMax, ImgBtnClose}) {
        b->resize(25, 31);
        b->SetEnabled(true);
        b->SetSupported(true);
    }

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont statusFont(QStringLiteral("Liberation Sans"));
    statusFont.setPixelSize(13);
    statusFont.setBold(true);
    Label1->setFont(statusFont);
    Label1->setAttribute(Qt::WA_TranslucentBackground);
    QPalette statusPalette = Label1->palette();
    statusPalette.setColor(QPalette::WindowText, QColor(255, 255, 0));
    Label1->setPalette(statusPalette);

    PanelImage = new QWidget(this);
    PanelImage->setObjectName(QStringLiteral("PanelImage"));
    PanelImage->setGeometry(296, 200, 265, 185);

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
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
    });
    connect(ImgBtnMin, &TImage::OnClick, this, &QWidget::showMinimized);
    connect(ImgBtnMax, &TImage::OnClick, this,
            [this] { isMaximized() ? showNormal() : showMaximized(); });
    connect(ImgBtnClose, &TImage::OnClick, this, &QWidget::close);

    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

QToolButton* TForm1::makeButton(const QString& name, const QString& caption, const QString& hint,
                                int left, int width)
{
    auto* button = new QToolButton(Panel1);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setText(caption);
    button->setToolTip(hint);
    button->setIcon(QIcon(QPixmap::fromImage(ToolbarGlyph(name))));
    button->setIconSize(QSize(32, 32));
    button->setGeometry(left, 8, width, 57);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    button->setPalette(palette);
    return button;
}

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
    PanelImage->hide();
    SkinCaptionButton(ImgBtnMin, 0);
    SkinCaptionButton(ImgBtnMax, 1);
    SkinCaptionButton(ImgBtnClose, 2);
    QPalette barPalette = ProgressBar1->palette();
    barPalette.setColor(QPalette::Highlight, QColor(0, 128, 0));
    ProgressBar1->setPalette(barPalette);
    ProgressBar1->hide();
    Holders = std::make_unique<OutputHolders>();
    StopRequested = false;
    readLocale();
    layOut();
}

void TForm1::FormDestroy()
{
    Holders.reset();
}

void TForm1::layOut()
{
    const int w = width();
    const int h = height();
    const int bodyTop = kTitleHeight;
    const int bodyHeight = std::max(0, h - kTitleHeight - kBottomHeight);

    QImage title(std::max(1, w), kTitleHeight, QImage::Format_RGB32);
    title.fill(QColor(48, 40, 56));
    {
        QPainter p(&title);
        QFont captionFont(QStringLiteral("Liberation Sans"));
        captionFont.setPixelSize(16);
        captionFont.setBold(true);
        p.setFont(captionFont);
        p.setPen(Qt::white);
        p.drawText(QRect(34, 2, 200, kTitleHeight - 2), Qt::AlignLeft | Qt::AlignVCenter,
                   windowTitle());
    }
    Image1->SetPicture(title);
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
    ProgressBar1->setGeometry(0, listAreaHeight - kProgressHeight, panelWidth, kProgressHeight);

    ImgBtnMin->move(w - 87, 3);
    ImgBtnMax->move(w - 62, 3);
    ImgBtnClose->move(w - 37, 3);
    Label1->adjustSize();
    Label1->move(Image2->x() + panelWidth / 2 - 10, Image2->y() + 6);
    Label1->raise();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (running_) {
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
    QWidget::changeEvent(event);
}

void TForm1::readLocale()
{
    ReadDecimalSeparator();
    ListView1->SetStampFormat(StampFormat::FromLocale(QLocale::system()));
}

QString TForm1::AddFileFilter()
{
    return QStringLiteral(
        "All Excel Presentations (*.xls *.xlsx *.xlsm *.xlsb *.xlam);;"
        "Microsoft Excel(97-2003)(*.xls) (*.xls);;"
        "Microsoft Excel(2007-2010)(*.xlsx;*.xlsm;*.xlsb;*.xlam) (*.xlsx *.xlsm *.xlsb *.xlam)");
}

void TForm1::SpeedButton3Click()
{
    Label1->clear();
    const QStringList files =
        CurrentUserInterface().OpenFileNames(this, AddFileFilter(), lastChosenFile_);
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
    if (Form2)
        CurrentUserInterface().ShowModal(Form2);
}

void TForm1::SpeedButton11Click()
{
    SpeedButton2->click();
}

QPoint TForm1::FormatMenuPoint() const
{
    return QPoint(SpeedButton11->x() + kBorderWidth,
                  SpeedButton11->y() + SpeedButton11->height() + kTitleHeight);
}

void TForm1::SpeedButton2Click()
{
    PopupMenu2->popup(mapToGlobal(FormatMenuPoint()));
}

void TForm1::SpeedButton1Click()
{
    StopRequested = true;
    Label1->clear();
    ProgressBar1->hide();
    layOut();
}

void TForm1::SpeedButton13Click()
{
    const QString help =
        QCoreApplication::applicationDirPath() + u'/' + QLatin1String(kHelpFileName);
    // A missing manual shows nothing, as a failed shell call would.
    if (!QFileInfo(help).isFile())
        return;
    CurrentUserInterface().OpenWithShell(help);
}

void TForm1::SpeedButton14Click()
{
    CurrentUserInterface().OpenWithShell(QString::fromLatin1(kHomePageAddress));
}

void TForm1::Remove1Click()
{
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

void TForm1::startRun(ConversionFormat format)
{
    // One run at a time: the items are greyed while a run pumps events, and a click that
    // still gets here is refused without a word.
    if (running_ || !run_)
        return;
    StopRequested = false;
    running_ = true;
    for (QAction* item : {ojpg1, to1, tobmp1})
        item->setEnabled(false);
    struct EndOfRun {
        TForm1* form;
        ~EndOfRun()
        {
            form->running_ = false;
            for (QAction* item : {form->ojpg1, form->to1, form->tobmp1})
                item->setEnabled(true);
            if (form->closeAfterRun_) {
                form->closeAfterRun_ = false;
                QTimer::singleShot(0, form, &QWidget::close);
            }
        }
    } endOfRun{this};
    run_(*this, *Holders, format);
}

void TForm1::ListView1ColumnClick(int column)
{
    SortColumn = column;
    ListView1->SortRows([this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return ListView1Compare(a, b);
    });
}

int TForm1::ListView1Compare(const QTreeWidgetItem* Item1, const QTreeWidgetItem* Item2) const
{
    const int column = SortColumn == 0 ? int(ColumnName) : SortColumn;
    return CompareSortKeys(Item1->text(column), Item2->text(column));
}

void TForm1::setStatusText(const QString& text)
{
    Label1->setText(text);
    Label1->adjustSize();
}

void TForm1::repaintStatus()
{
    Label1->repaint();
}

void TForm1::repaintWindow()
{
    repaint();
}

void TForm1::setProgressVisible(bool visible)
{
    ProgressBar1->setVisible(visible);
    layOut();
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
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int TForm1::rowCount() const
{
    return ListView1->RowCount();
}

bool TForm1::rowChecked(int row) const
{
    const auto r = ListView1->Row(row);
    return r && r->checked;
}

QString TForm1::rowPath(int row) const
{
    const auto r = ListView1->Row(row);
    return r ? r->path : QString();
}

QString TForm1::scalePercentText() const
{
    return Form2 ? Form2->ScalePercentText() : QStringLiteral("100");
}

QString TForm1::outputFolderText() const
{
    return Form2 ? Form2->OutputFolderText() : DefaultOutputFolder();
}

void TForm1::openFolder(const QString& folder)
{
    CurrentUserInterface().OpenWithShell(folder);
}

} // namespace tabulo
