/*
 * Builds the fixed-layout about box. It holds a logo and a program picture drawn in code, labels
 * for the product, version and maker's contact details, and three LinkLabels whose clicks open the
 * web site or a mail message through ShellOpen. ShowAboutWindow creates the dialog on the stack,
 * centres it on its screen and runs it modally until Close or the close box ends it.
 */
#include "TillscribeAboutFM.h"

#include "Application.h"
#include "FormFont.h"
#include "ShellOpen.h"
#include "Version.h"

#include <QFrame>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace tillscribe {


LinkLabel::LinkLabel(const QString &text, const QString &hint, QWidget *parent) : QLabel(text, parent)
{
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setStyleSheet(QStringLiteral("color: blue"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(hint);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // Fires only when the left button is released inside the label, so dragging off it before
    // letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

QImage MakerLogo()
{
    // The logo is painted in 32-bit colour and then reduced to an 8-bit indexed image. Diffusion
    // dithering keeps the gradient smooth in 256 colours.
    QImage logo(300, 60, QImage::Format_RGB32);
    QPainter painter(&logo);
    QLinearGradient sky(0, 0, 300, 0);
    sky.setColorAt(0, QColor(0, 0, 128));
    sky.setColorAt(1, QColor(128, 128, 255));
    painter.fillRect(logo.rect(), sky);
    painter.setPen(Qt::white);
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(28);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(logo.rect(), Qt::AlignCenter, QStringLiteral("VELDRAN SYSTEMS"));
    painter.end();
    return logo.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
}

QImage ProgramPicture()
{
    // The picture is 24-bit colour on a silver background, with no transparency.
    QImage picture(32, 32, QImage::Format_RGB888);
    picture.fill(QColor(0xC0, 0xC0, 0xC0));
    QPainter painter(&picture);
    // A till receipt curling out of a register.
    painter.fillRect(4, 18, 24, 12, QColor(128, 0, 0));
    painter.fillRect(9, 2, 14, 18, Qt::white);
    painter.setPen(QColor(64, 64, 64));
    for (int y = 5; y < 17; y += 3)
        painter.drawLine(11, y, 20, y);
    painter.fillRect(7, 22, 18, 3, QColor(255, 220, 0));
    return picture;
}

TfrmTillscribeAbout::TfrmTillscribeAbout(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("TILLSCRIBE About"));
    setFont(FormFont());
    // The size is fixed because every child below is placed at absolute pixel positions.
    setFixedSize(443, 354);

    // Each plain label is sized to its text once it is placed; its colour is set to black.
    const auto label = [this](const QString &text, int left, int top) {
        auto *l = new QLabel(text, this);
        l->move(left, top);
        l->setStyleSheet(QStringLiteral("color: black"));
        l->adjustSize();
        return l;
    };
    // Each link label's click is wired through Guarded to the given member handler.
    const auto link = [this](const QString &text, const QString &hint, int left, int top,
                             void (TfrmTillscribeAbout::*handler)()) {
        auto *l = new LinkLabel(text, hint, this);
        l->move(left, top);
        l->adjustSize();
        connect(l, &LinkLabel::clicked, this, Guarded(this, handler));
        return l;
    };
    // Both dividers span the same width starting at x = 72, in line with the text column.
    const auto divider = [this](int top) {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setGeometry(72, top, 329, 2);
        return line;
    };

    imgVeldran = new QLabel(this);
    imgVeldran->setGeometry(69, 8, 305, 65);
    imgVeldran->setAlignment(Qt::AlignCenter);
    imgVeldran->setPixmap(QPixmap::fromImage(MakerLogo()));
    imgTillscribe = new QLabel(this);
    imgTillscribe->setGeometry(24, 84, 33, 33);
    imgTillscribe->setPixmap(QPixmap::fromImage(ProgramPicture()));

    lblProduct = label(QStringLiteral("TILLSCRIBE"), 72, 80);
    // The bigger bold font is set after the helper has sized the label, so the label is sized
    // again.
    lblProduct->setFont(FormFont(16, true));
    lblProduct->adjustSize();
    lblVersion = label(QStringLiteral("Version: "), 72, 104);
    // Only the font is set here; FormCreate adds the version number and sizes the label then.
    lblVersion->setFont(FormFont(13, true));
    lblCopyright = label(QStringLiteral("Copyright \u00a9 2026 Veldran Systems"), 72, 128);
    pnlDivider1 = divider(152);
    lblVeldran = label(QStringLiteral("VELDRAN SYSTEMS"), 72, 168);
    lblAddress = label(QStringLiteral("100 Example Street"), 72, 184);
    lblCity = label(QStringLiteral("Springfield, ST 00000"), 72, 200);
    lblWebSite = link(QString::fromLatin1(kWebSite), QStringLiteral("Click to open Veldran's web site"), 72, 216,
                      &TfrmTillscribeAbout::lblWebSiteClick);
    lblVoice = label(QStringLiteral("Voice:"), 248, 168);
    lblVoiceNum = label(QStringLiteral("(555) 555-0100"), 296, 168);
    lblFax = label(QStringLiteral("Fax:"), 248, 184);
    lblFaxNum = label(QStringLiteral("(555) 555-0101"), 296, 184);
    lblSales = label(QStringLiteral("Sales:"), 248, 200);
    lblSalesAddress = link(QString::fromLatin1(kSalesAddress), QStringLiteral("Click to email sales"), 296, 200,
                           &TfrmTillscribeAbout::lblSalesAddressClick);
    lblSupport = label(QStringLiteral("Support:"), 248, 216);
    lblSupportAddress = link(QString::fromLatin1(kSupportAddress), QStringLiteral("Click to email support"), 296,
                             216, &TfrmTillscribeAbout::lblSupportAddressClick);
    pnlDivider2 = divider(271);

    btnClose = new QPushButton(QStringLiteral("&Close"), this);
    btnClose->setGeometry(320, 320, 113, 25);
    // As the default button, Close is what Enter presses.
    btnClose->setDefault(true);
    btnClose->setFocus();
    connect(btnClose, &QPushButton::clicked, this, Guarded(this, &TfrmTillscribeAbout::btnCloseClick));
    // The version text is filled in last, once every label exists.
    FormCreate();
}

void TfrmTillscribeAbout::FormCreate()
{
    // The version comes from kFileVersion, appended to the fixed "Version: " text.
    lblVersion->setText(QStringLiteral("Version: ") + QString::fromLatin1(kFileVersion));
    lblVersion->adjustSize();
}

void TfrmTillscribeAbout::lblWebSiteClick()
{
    ShellOpen(QString::fromLatin1(kWebSite));
}

void TfrmTillscribeAbout::lblSupportAddressClick()
{
    // Both mail links prefix the address with "mailto:" so the desktop opens a new mail message.
    ShellOpen(QStringLiteral("mailto:") + QString::fromLatin1(kSupportAddress));
}

void TfrmTillscribeAbout::lblSalesAddressClick()
{
    ShellOpen(QStringLiteral("mailto:") + QString::fromLatin1(kSalesAddress));
}

void TfrmTillscribeAbout::btnCloseClick()
{
    close();
}

void ShowAboutWindow(QWidget *parent)
{
    // The dialog lives on the stack, so it is freed when the function returns.
    TfrmTillscribeAbout about(parent);
    // Modal toward the window that opened it, not toward the help window.
    about.setWindowModality(Qt::WindowModal);
    // Moves the dialog so its centre is on the centre of its screen's available area. If no screen
    // is known, the dialog keeps its position.
    if (const QScreen *screen = about.screen())
        about.move(screen->availableGeometry().center() - about.rect().center());
    // exec returns only when the dialog closes.
    about.exec();
}

} // namespace tillscribe
