/*
 * Builds the installer's two Qt windows: a backdrop window that paints a gradient and can show an
 * advertising panel, and a fixed-size dialog whose stacked pages lead from the opening page
 * through the copy to an end page. The dialog keeps the current page in page_, and every move goes
 * through Show, which sets the stack index, the title and the buttons together; the three button
 * handlers choose the next page. RunCopy copies the typed destination and menu folder into the
 * options and calls Install with a progress callback that handles pending events and reports
 * cancellation. It emits CopyStarted, CopyProgress and CopyFinished, which Run on the backdrop
 * window turns into showing, swapping and hiding the advertising picture.
 */
#include "installationV6.h"

#include "FormFont.h"
#include "MessageBoxes.h"
#include "cstmDialog.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace tillscribe {
namespace {

const char *const kWebAddress = "https://www.example.com/";

// Window titles indexed by InstallPages::Page, so their order must match the enum and the order in
// which the constructor adds pages to the stack: ten entries for ten pages.
const char *const kCaptions[] = {
    "TILLSCRIBE INSTALL", "Welcome", "Software license agreement", "Readme information", "Setup type",
    "Select components to install", "Select folder in start menu", "Copying installation files",
    "Setup complete", "Setup incomplete",
};

// The label is made without a parent; the stack or layout it is added to takes it over.
QWidget *TextPage(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMargin(8);
    return label;
}

// Parentless like TextPage; the lines are joined with newlines into one read-only text.
QPlainTextEdit *LinesPage(const QStringList &lines)
{
    auto *text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setPlainText(lines.join(QLatin1Char('\n')));
    return text;
}

} // namespace

QImage ThemePicture()
{
    QImage picture(117, 290, QImage::Format_RGB888);
    QPainter painter(&picture);
    QLinearGradient fade(0, 0, 0, 290);
    fade.setColorAt(0, QColor(128, 128, 255));
    fade.setColorAt(1, QColor(0, 0, 64));
    painter.fillRect(picture.rect(), fade);
    painter.setPen(Qt::white);
    // Moving the origin near the bottom and turning by -90 degrees makes the text run from bottom
    // to top along the picture's height.
    painter.translate(80, 270);
    painter.rotate(-90);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(26);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(0, 0, QStringLiteral("TILLSCRIBE"));
    return picture;
}

QImage AdvertisePicture(int page)
{
    // Page 0 gives 400 by 270, any other value 402 by 268; the panel that shows them is fixed at
    // 400 by 270 with scaled contents, so the second picture is squeezed to fit.
    const QSize size = page == 0 ? QSize(400, 270) : QSize(402, 268);
    QImage picture(size, QImage::Format_RGB888);
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), page == 0 ? QColor(0, 0, 128) : QColor(128, 0, 0));
    painter.setPen(Qt::white);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter | Qt::TextWordWrap,
                     page == 0 ? QStringLiteral("Every journal line kept,\nexactly as printed")
                               : QStringLiteral("Find any sale\nin seconds"));
    return picture;
}

// Pages are added in enum order because Show uses the Page value as the stack index; adding,
// removing or reordering one shifts every later page. The Components page is added even though the
// handlers step over it, so that indexes past it still match.
InstallPages::InstallPages(const InstallOptions &options, QWidget *parent)
    : QDialog(parent), options_(options)
{
    setFont(FormFont());
    setFixedSize(478, 395);
    auto *theme = new QLabel(this);
    theme->setFixedWidth(136);
    theme->setAlignment(Qt::AlignCenter);
    theme->setPixmap(QPixmap::fromImage(ThemePicture()));

    pages_ = new QStackedWidget(this);
    pages_->addWidget(new TfrmBeforeInstallDialog);
    pages_->addWidget(TextPage(QStringLiteral(
        "Welcome to the TILLSCRIBE setup program. This program will install TILLSCRIBE on your "
        "computer.\n\nClick Next to continue, or Cancel to leave setup.")));
    memLicense = LinesPage({QStringLiteral("      "), " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", "",
                                 "", QString(27, ' ') + kWebAddress});
    pages_->addWidget(memLicense);
    memReadme = LinesPage({QStringLiteral("     For clarification on using the capture package "),
                                 QStringLiteral("please consult the owner's manual.  There is also a "),
                                 QStringLiteral("download available on our web site:"), "",
                                 QString(24, ' ') + kWebAddress});
    pages_->addWidget(memReadme);
    auto *setupType = new QWidget;
    auto *full = new QRadioButton(QStringLiteral("Full installation"), setupType);
    full->setChecked(true);
    edtDestination = new QLineEdit(QString::fromStdString(options_.destination), setupType);
    auto *typeLayout = new QVBoxLayout(setupType);
    typeLayout->addWidget(full);
    typeLayout->addWidget(new QLabel(QStringLiteral("Destination folder:")));
    typeLayout->addWidget(edtDestination);
    typeLayout->addStretch();
    pages_->addWidget(setupType);
    pages_->addWidget(TextPage(QStringLiteral("All components are installed.")));
    auto *folderPage = new QWidget;
    edtMenuFolder = new QLineEdit(QString::fromStdString(options_.menuFolder), folderPage);
    auto *folderLayout = new QVBoxLayout(folderPage);
    folderLayout->addWidget(new QLabel(QStringLiteral("Folder in the start menu:")));
    folderLayout->addWidget(edtMenuFolder);
    folderLayout->addStretch();
    pages_->addWidget(folderPage);
    auto *copyPage = new QWidget;
    barProgress = new QProgressBar(copyPage);
    auto *copyLayout = new QVBoxLayout(copyPage);
    copyLayout->addWidget(new QLabel(QStringLiteral("Copying installation files...")));
    copyLayout->addWidget(barProgress);
    copyLayout->addStretch();
    pages_->addWidget(copyPage);
    pages_->addWidget(TextPage(QStringLiteral("TILLSCRIBE has been installed. Click Finish to leave setup.")));
    // What went wrong, line by line, under the page's text.
    auto *incomplete = new QWidget;
    memFailures = new QPlainTextEdit(incomplete);
    memFailures->setReadOnly(true);
    memFailures->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto *incompleteLayout = new QVBoxLayout(incomplete);
    incompleteLayout->setContentsMargins(0, 0, 0, 0);
    incompleteLayout->addWidget(TextPage(QStringLiteral(
        "TILLSCRIBE was not installed completely. Click Finish to leave setup.")));
    incompleteLayout->addWidget(memFailures, 1);
    pages_->addWidget(incomplete);

    auto *bottom = new QWidget(this);
    bottom->setFixedHeight(52);
    auto *bevel = new QFrame(bottom);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(0, 0, 478, 2);
    BackBtn = new QPushButton(QStringLiteral("< Previous"), bottom);
    // Buttons are placed from the right edge of the 478-wide dialog: Cancel at 381 (89 wide), Next
    // at 298, Previous at 215, each 75 wide, which leaves gaps of 8 between them.
    BackBtn->setGeometry(478 - 89 - 75 - 75 - 24, 10, 75, 33);
    ProceedBtn = new QPushButton(QStringLiteral("Next >"), bottom);
    ProceedBtn->setGeometry(478 - 89 - 75 - 16, 10, 75, 33);
    ProceedBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), bottom);
    CancelBtn->setGeometry(478 - 89 - 8, 10, 89, 33);
    connect(BackBtn, &QPushButton::clicked, this, &InstallPages::BackBtnClick);
    connect(ProceedBtn, &QPushButton::clicked, this, &InstallPages::ProceedBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &InstallPages::CancelBtnClick);

    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->addWidget(theme);
    middle->addWidget(pages_);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(middle);
    layout->addWidget(bottom);
    // page_ already starts at Custom, but the buttons' visibility and text are only set by Show,
    // so the first page needs this call.
    Show(Custom);
}

// Centres the dialog on its screen once it is shown; with no screen the position stays as it was.
// Focus goes to Next again because Show may have run before the dialog was visible.
void InstallPages::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    if (ProceedBtn->isVisible())
        ProceedBtn->setFocus();
}

void InstallPages::Show(Page page)
{
    page_ = page;
    pages_->setCurrentIndex(page);
    setWindowTitle(QString::fromLatin1(kCaptions[page]));
    const bool finished = page == Complete || page == Incomplete;
    // "< Previous" only when there is an earlier page to go back to.
    BackBtn->setVisible(page > Custom && page < Copying);
    CancelBtn->setVisible(!finished);
    ProceedBtn->setText(finished ? QStringLiteral("Finish") : QStringLiteral("Next >"));
    // Next stays visible but disabled during the copy, so a click handled by the progress
    // callback's event processing does nothing; ProceedBtnClick ignores Copying as well.
    ProceedBtn->setEnabled(page != Copying);
    if (ProceedBtn->isVisible())
        ProceedBtn->setFocus();
}

// Setup type checks the destination before moving on, Start menu folder starts the copy, and the
// end pages close the dialog with accept.
void InstallPages::ProceedBtnClick()
{
    switch (page_) {
    case SetupType:
        // The text is checked as typed; a non-empty problem goes into an error box and the page
        // stays.
        if (const std::string problem = DestinationProblem(edtDestination->text().toStdString());
            !problem.empty()) {
            ShowMessage(MsgKind::Error, QString::fromStdString(problem));
            edtDestination->setFocus();
            break;
        }
        Show(StartMenuFolder); // one install type: the components page is passed over
        break;
    case StartMenuFolder:
        RunCopy();
        break;
    case Complete:
    case Incomplete:
        accept();
        break;
    case Copying:
        break;
    default:
        // Reached for Custom, Welcome, License and Readme, each going to the next value; for
        // example Readme (3) goes to SetupType (4). Components is never current, since SetupType
        // jumps past it.
        Show(static_cast<Page>(page_ + 1));
        break;
    }
}

// Mirrors ProceedBtnClick: StartMenuFolder goes back to SetupType, skipping Components, and
// Welcome through SetupType go back one page. Copying and the end pages have no way back.
void InstallPages::BackBtnClick()
{
    if (page_ == StartMenuFolder)
        Show(SetupType);
    else if (page_ > Custom && page_ < Copying)
        Show(static_cast<Page>(page_ - 1));
}

// During the copy this only sets the flag that the progress callback returns. Before the copy it
// goes straight to Incomplete without calling Install, so result_ keeps complete false and no
// failures, and the failure list stays empty. On the end pages it does nothing.
void InstallPages::CancelBtnClick()
{
    if (page_ == Copying) {
        cancelRequested_ = true; // the copy stops at its next block
        return;
    }
    if (page_ < Copying)
        Show(Incomplete); // nothing copied, nothing renamed
}

// Escape and closing the window go through CancelBtnClick instead of closing the dialog, so only
// accept on the two end pages ends exec.
void InstallPages::reject()
{
    CancelBtnClick();
}

void InstallPages::RunCopy()
{
    // A blank or whitespace-only menu folder falls back to the default; any other text is used
    // untrimmed. The destination is passed as typed.
    options_.destination = edtDestination->text().toStdString();
    options_.menuFolder = edtMenuFolder->text().trimmed().isEmpty() ? std::string(kDefaultMenuFolder)
                                                                    : edtMenuFolder->text().toStdString();
    Show(Copying);
    emit CopyStarted();
    // Install runs on this thread inside this call, so the callback is the only place where events
    // are handled during the copy; returning false asks Install to stop.
    result_ = Install(options_, [this](std::uint64_t done, std::uint64_t total) {
        // For example, 512 done of 2048 gives 25; a total of 0 counts as 100.
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        barProgress->setValue(percent);
        emit CopyProgress(percent);
        // Handles pending events so that Cancel clicks and repaints get through while the copy
        // blocks the event loop.
        QApplication::processEvents();
        return !cancelRequested_;
    });
    emit CopyFinished();
    QStringList failures;
    for (const std::string &failure : result_.failures)
        failures << QString::fromStdString(failure);
    // The failure list is filled before Show so that Incomplete opens with it.
    memFailures->setPlainText(failures.join(QLatin1Char('\n')));
    Show(result_.complete ? Complete : Incomplete);
}

// Standard error always gets the line; the error box is shown only when not silent.
int RefuseToStart(const std::string &why, bool silent)
{
    std::fprintf(stderr, "Tillsetup: %s\n", why.c_str());
    if (!silent)
        ShowMessage(MsgKind::Error, QString::fromStdString(why));
    return 2;
}

TfrmVSixInstall::TfrmVSixInstall(const InstallOptions &options) : options_(options)
{
    setWindowTitle(QStringLiteral("VELDRAN SYSTEMS PRESENTS"));
    setFont(FormFont());
    resize(696, 485);
    ProductLabel = new QLabel(QStringLiteral("TILLSCRIBE FOR VIVUDIV"), this);
    QFont product(QStringLiteral("Arial"));
    product.setPixelSize(27);
    product.setBold(true);
    ProductLabel->setFont(product);
    // White: the backdrop behind it is at its darkest at the top.
    ProductLabel->setStyleSheet(QStringLiteral("color: white; background: transparent"));
    ProductLabel->setAlignment(Qt::AlignCenter);
    AdvertisePanel = new QLabel(this);
    AdvertisePanel->setFixedSize(400, 270);
    // Scaled contents let the 402 by 268 picture fill the 400 by 270 panel.
    AdvertisePanel->setScaledContents(true);
    AdvertisePanel->hide();
}

void TfrmVSixInstall::paintEvent(QPaintEvent *)
{
    // From RGB 128,128,255 at the bottom up to black.
    QPainter painter(this);
    QLinearGradient backdrop(0, height(), 0, 0);
    backdrop.setColorAt(0, QColor(128, 128, 255));
    backdrop.setColorAt(1, Qt::black);
    painter.fillRect(rect(), backdrop);
    // Set on every paint, so the label spans the full width after each resize.
    ProductLabel->setGeometry(0, 0, width(), 65);
}

// The page dialog is modal and is a child of this window, so the connections end when it is
// destroyed on return. The panel is centred horizontally at 35% of the height; in a 696 by 485
// window that puts it at x 148, y 34.
int TfrmVSixInstall::Run()
{
    InstallPages pages(options_, this);
    connect(&pages, &InstallPages::CopyStarted, this, [this] {
        AdvertisePanel->setPixmap(QPixmap::fromImage(AdvertisePicture(0)));
        AdvertisePanel->move(width() / 2 - AdvertisePanel->width() / 2,
                             height() * 35 / 100 - AdvertisePanel->height() / 2);
        AdvertisePanel->show();
    });
    connect(&pages, &InstallPages::CopyProgress, this, [this](int percent) {
        // Every progress report at 50 or more redraws the second picture, not only the first one.
        if (percent >= 50)
            AdvertisePanel->setPixmap(QPixmap::fromImage(AdvertisePicture(1)));
    });
    connect(&pages, &InstallPages::CopyFinished, this, [this] { AdvertisePanel->hide(); });
    pages.exec();
    // Also for whoever started the installer from a terminal.
    for (const std::string &failure : pages.Result().failures)
        std::fprintf(stderr, "Tillsetup: %s\n", failure.c_str());
    // 1 for any unfinished installation, including a cancel before the copy; RefuseToStart uses 2.
    return pages.Result().complete ? 0 : 1;
}

} // namespace tillscribe
