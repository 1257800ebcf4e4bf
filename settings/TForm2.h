#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tabulo {

class TImage;

// "Output" in the user's home folder, as an absolute path: the output folder at start-up
// and after Cancel.
QString DefaultOutputFolder();

// The settings dialog: the only store of the scale percentage (LabeledEdit1) and the output
// folder (LabeledEdit2). Readers take the raw texts whenever they need them, whether or not
// the dialog was ever shown. Nothing is saved.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    QString ScalePercentText() const;
    QString OutputFolderText() const;

    TImage* Image1 = nullptr;
    QLabel* LabeledEdit1Label = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* LabeledEdit2Label = nullptr;
    QLineEdit* LabeledEdit2 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    // OK: the scale must convert and lie in 30 to 100; the output folder is not examined.
    void Button1Click();
    // Cancel: back to the start-up texts, then close.
    void Button2Click();
    // Browse: a chosen folder replaces the output folder; a cancelled browser changes nothing.
    void SpeedButton1Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Enter and Escape carry no dialog-wide meaning here: neither button is the default.
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tabulo
