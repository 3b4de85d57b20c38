/*
 * Builds the "Device Selection" dialog and tests which serial ports exist. The constructor lays
 * out the widgets but leaves the list empty. `SetPreselection` and the two show flags only store
 * values; `BuildList` reads them, either on the first show or when called earlier, and fills the
 * list and picks the entry. `accept` checks a typed network port before closing, and
 * `SelectedName` reports either that text or the list's current entry.
 */
#include "DeviceDialog.h"

#include "DeviceNames.h"
#include "NetAddress.h"
#include "TelephonyDevices.h"
#include "WinePaths.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tillscribe {

bool ComPortExists(int number)
{
    // An empty path from `ComPortDevice` means the number has no device, so it is reported as
    // missing without trying to open anything.
    const std::string path = ComPortDevice(number);
    if (path.empty())
        return false;
    int fd;
    do {
        // `O_NONBLOCK` makes the open return at once instead of waiting on the line, and
        // `O_NOCTTY` keeps the port from becoming the program's controlling terminal. An open
        // interrupted by a signal (`EINTR`) is retried.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // The port counts as present when the open fails only for being busy or not permitted. Any
    // other error, such as a missing device, means absent.
    return errno == EACCES || errno == EBUSY || errno == EPERM;
}

DeviceDialog::DeviceDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Device Selection"));
    cbxDevices_ = new QComboBox(this);
    cbxDevices_->setEditable(false);
    cbxDevices_->setMinimumWidth(220);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    rbList_ = new QRadioButton(QStringLiteral("&Device"), this);
    rbList_->setChecked(true);
    rbNetwork_ = new QRadioButton(QStringLiteral("&Network port"), this);
    edtNetwork_ = new QLineEdit(this);
    edtNetwork_->setPlaceholderText(QStringLiteral("rfc2217://HOST:PORT"));
    edtNetwork_->setToolTip(QStringLiteral(
        "A serial device server's port: rfc2217://HOST:PORT (the line is set to 9600 baud, 8N1 at "
        "the server) or tcp://HOST:PORT (raw bytes)"));
    // The problem label stays hidden until `accept` refuses an address. `SetFixedSize` below lets
    // the dialog grow and shrink as the label appears or disappears.
    lblProblem_ = new QLabel(this);
    lblProblem_->setWordWrap(true);
    lblProblem_->setStyleSheet(QStringLiteral("color: #800000"));
    lblProblem_->hide();
    connect(rbNetwork_, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            edtNetwork_->setFocus();
        else
            lblProblem_->hide();
    });
    // Typing into the field chooses it; picking from the list chooses the list.
    connect(edtNetwork_, &QLineEdit::textEdited, this, [this] {
        // `textEdited` fires only on user edits, so `SetNetworkPort`'s `setText` does not come
        // through here; it checks the choice itself.
        rbNetwork_->setChecked(true);
        lblProblem_->hide();
    });
    connect(cbxDevices_, QOverload<int>::of(&QComboBox::activated), this, [this] { rbList_->setChecked(true); });

    auto *layout = new QVBoxLayout(this);
    auto *choices = new QGridLayout;
    choices->addWidget(rbList_, 0, 0);
    choices->addWidget(cbxDevices_, 0, 1);
    choices->addWidget(rbNetwork_, 1, 0);
    choices->addWidget(edtNetwork_, 1, 1);
    layout->addLayout(choices);
    layout->addWidget(lblProblem_);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// These values are only stored. `BuildList` applies them, so they must be set before the first
// show or before an explicit `BuildList` call.
void DeviceDialog::SetPreselection(TTapiMode mode, int comNumber, const QString &deviceName)
{
    mode_ = mode;
    comNumber_ = comNumber;
    deviceName_ = deviceName;
}

void DeviceDialog::SetNetworkPort(const QString &text)
{
    edtNetwork_->setText(text);
    rbNetwork_->setChecked(true);
}

QString DeviceDialog::Problem() const
{
    return lblProblem_->isHidden() ? QString() : lblProblem_->text();
}

void DeviceDialog::accept()
{
    // The address is checked only when ports are shown and the network choice is checked. On
    // failure the dialog stays open with the reason shown.
    if (showPorts_ && rbNetwork_->isChecked()) {
        std::string problem;
        if (!ParseNetAddress(edtNetwork_->text().trimmed().toStdString(), problem)) {
            lblProblem_->setText(QString::fromStdString(problem));
            lblProblem_->show();
            edtNetwork_->setFocus();
            return;
        }
    }
    QDialog::accept();
}

void DeviceDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // `built_` is also set by an explicit `BuildList`, so a list built before showing is not
    // rebuilt here.
    if (!built_)
        BuildList();
}

void DeviceDialog::BuildList()
{
    built_ = true;
    // Only where ports are chosen: a modem's own choice is a modem.
    rbList_->setVisible(showPorts_);
    rbNetwork_->setVisible(showPorts_);
    edtNetwork_->setVisible(showPorts_);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Clearing first means a second call does not duplicate the entries.
    cbxDevices_->clear();
    if (showTapiDevices_)
        for (const std::string &name : TelephonyDeviceNames())
            cbxDevices_->addItem(QString::fromStdString(name));
    if (showPorts_) {
        for (int n = 1; n <= kLastComNumber; ++n) {
            if (ComPortExists(n))
                cbxDevices_->addItem(QStringLiteral("Direct to COM%1").arg(n));
            // Events are processed after each port probe so the window keeps repainting during a
            // slow scan.
            QApplication::processEvents();
        }
    }
    // For example, `tmOff` with `comNumber_` 7 looks for "Direct to COM7"; any other mode looks
    // for the device name. A name that is not in the list falls back to the first entry.
    const QString wanted =
        mode_ == tmOff ? QStringLiteral("Direct to COM%1").arg(comNumber_) : deviceName_;
    const int index = cbxDevices_->findText(wanted, Qt::MatchExactly);
    cbxDevices_->setCurrentIndex(index >= 0 ? index : 0);
    QApplication::restoreOverrideCursor();
}

QStringList DeviceDialog::Entries() const
{
    QStringList entries;
    for (int i = 0; i < cbxDevices_->count(); ++i)
        entries << cbxDevices_->itemText(i);
    return entries;
}

QString DeviceDialog::SelectedName() const
{
    // This is the same trimmed text that `accept` validated.
    if (showPorts_ && rbNetwork_->isChecked())
        return edtNetwork_->text().trimmed();
    return cbxDevices_->currentText();
}

} // namespace tillscribe
