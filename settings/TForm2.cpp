/*
 * Builds the settings dialog as fixed-position widgets over a stretched background, with both
 * edits starting from the settings' start texts. Clicks on OK, Cancel and the folder button each
 * run inside RunHandler with the dialog as its parent. OK parses the scale text with ParseDecimal
 * and checks its range, and it shows a notice through CurrentUserInterface instead of closing when
 * the value is out of range. Cancel puts both start texts back before rejecting. The browse button
 * can only replace the output folder text. ScalePercentText and OutputFolderText hand out the edit
 * texts unchecked.
 */
#include "settings/TForm2.h"

#include "controls/TImage.h"
#include "controls/UserInterface.h"
#include "convert/ParseDecimal.h"
#include "convert/RunSettings.h"
#include "list/BrowseForFolder.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace tabulo {

namespace {

QImage TealBackground()
{
    // The embedded artwork when the program carries it, else a plain teal of the same size.
    const QImage art(QStringLiteral(":/settings/Image1.bmp"));
    if (!art.isNull())
        return art;
    QImage image(4, 33, QImage::Format_RGB32);
    // Rows 0, 3, 6 and so on are one step lower in green than the rows between them, which gives
    // faint horizontal lines. Image1 stretches the picture over the whole client anyway.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(13, 172 - (y % 3 == 0 ? 1 : 0), 141));
    }
    return image;
}

QLabel* BoldLabel(const QString& text, QWidget* parent)
{
    // adjustSize() runs after the bold font is set, so the caller's height() already fits the bold
    // text when it places the label above its edit.
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->adjustSize();
    return label;
}

} // namespace

QString DefaultOutputFolder()
{
    return settings::StartFolder(settings::kOutputFolder);
}

// The flags add a minimise button but no maximise button, and the size grip is switched off.
TForm2::TForm2(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                  | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Setting"));
    setSizeGripEnabled(false);
    // Outer 433 x 277 at 399, 259; the client is what a sizable frame leaves of it.
    resize(417, 239);
    move(399, 259);

    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->SetStretch(true);
    Image1->SetPicture(TealBackground());
    // Image1 is created before every other child, so each later sibling is drawn above it.
    // resizeEvent keeps it covering the client.
    Image1->setGeometry(rect());

    LabeledEdit1 = new QLineEdit(settings::StartText(settings::kScalePercent), this);
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    LabeledEdit1->setFrame(false);
    LabeledEdit1->setGeometry(64, 52, 121, 21);
    // "&&" in the layout shows a single ampersand.
    LabeledEdit1Label = BoldLabel(QStringLiteral("Quality & Size:  "), this);
    // This puts the label 3 pixels above the edit: a label 16 pixels high lands at y 52 − 16 − 3 =
    // 33.
    LabeledEdit1Label->move(64, 52 - LabeledEdit1Label->height() - 3);

    Label1 = new QLabel(
        QStringLiteral("(%1-%2%)").arg(settings::kScalePercent.minimum).arg(settings::kScalePercent.maximum), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->adjustSize();
    // This centres the label on the 21-pixel edit row: a label 13 high lands at y 52 + 4 = 56.
    Label1->move(202, 52 + (21 - Label1->height()) / 2);

    LabeledEdit2 = new QLineEdit(DefaultOutputFolder(), this);
    LabeledEdit2->setObjectName(QStringLiteral("LabeledEdit2"));
    LabeledEdit2->setFrame(false);
    LabeledEdit2->setGeometry(56, 116, 249, 21);
    LabeledEdit2Label = BoldLabel(QStringLiteral("Output Path"), this);
    LabeledEdit2Label->move(56, 116 - LabeledEdit2Label->height() - 3);

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setAutoRaise(true);
    QImage folderGlyph(QStringLiteral(":/settings/SpeedButton1.bmp"));
    // When the resource is missing, the style's open-folder icon is used instead.
    if (folderGlyph.isNull()) {
        SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    } else {
        // The bottom-left pixel's colour is the glyph's transparent colour.
        folderGlyph = folderGlyph.convertToFormat(QImage::Format_ARGB32);
        const QRgb key = folderGlyph.pixel(0, folderGlyph.height() - 1);
        for (int y = 0; y < folderGlyph.height(); ++y) {
            for (int x = 0; x < folderGlyph.width(); ++x) {
                if (folderGlyph.pixel(x, y) == key)
                    folderGlyph.setPixel(x, y, 0);
            }
        }
        SpeedButton1->setIcon(QIcon(QPixmap::fromImage(folderGlyph)));
    }
    SpeedButton1->setIconSize(QSize(24, 24));
    SpeedButton1->setGeometry(328, 112, 33, 33);
    // With NoFocus the button stays out of the tab chain set below, which runs Button1, Button2,
    // LabeledEdit1, LabeledEdit2.
    SpeedButton1->setFocusPolicy(Qt::NoFocus);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(112, 184, 75, 25);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(232, 184, 75, 25);
    // No button is default or auto-default, so Enter presses neither one. keyPressEvent completes
    // this.
    for (QPushButton* b : {Button1, Button2}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, LabeledEdit1);
    setTabOrder(LabeledEdit1, LabeledEdit2);

    connect(Button1, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { Button2Click(); }); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { RunHandler(this, [this] { SpeedButton1Click(); }); });
}

QString TForm2::ScalePercentText() const
{
    return LabeledEdit1->text();
}

QString TForm2::OutputFolderText() const
{
    return LabeledEdit2->text();
}

void TForm2::Button1Click()
{
    // A text that does not convert leaves here as ParseDecimal's error; the dialog stays.
    const long double scale = ParseDecimal(LabeledEdit1->text());
    const settings::DecimalSetting& range = settings::kScalePercent;
    // When the value is out of range the notice is shown and the method returns with the dialog
    // still open and the texts as typed.
    if (!settings::InRange(range, scale, range.maximum)) {
        CurrentUserInterface()
            .MessageBox(this, QStringLiteral("Notice"),
                        QStringLiteral("Please Set quality between %1 to %2.").arg(range.minimum).arg(range.maximum),
                        UserInterface::Icon::None);
        return;
    }
    accept();
}

void TForm2::Button2Click()
{
    // Both texts are reset before reject(), so readers that ask later get the start values and not
    // what was typed before the cancel.
    LabeledEdit1->setText(settings::StartText(settings::kScalePercent));
    LabeledEdit2->setText(DefaultOutputFolder());
    reject();
}

void TForm2::SpeedButton1Click()
{
    const QString folder = BrowseForFolder(QString(), this);
    // An empty result means the browser was cancelled, and then the typed folder stays.
    if (!folder.isEmpty())
        LabeledEdit2->setText(folder);
}

void TForm2::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    Image1->setGeometry(rect());
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    // These keys are consumed so that QDialog neither rejects on Escape nor acts on Enter. The
    // dialog closes only through its buttons or the window frame.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace tabulo
