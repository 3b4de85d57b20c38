// "Device Selection": the user picks a telephony device or a direct port.
//
//   DeviceDialog dialog;
//   dialog.SetShowTapiDevices(true); dialog.SetShowPorts(true);
//   dialog.SetPreselection(tmOff, 7, "");      // or (tmAuto, 0, "Office modem")
//   if (dialog.exec() == QDialog::Accepted) dialog.SelectedName() ...
//
// The list is built when the dialog is first shown, with the busy cursor up:
// the telephony devices first, then "Direct to COM" n for every port 1-50
// that exists (opens, or is refused as busy or not permitted), with pending
// events processed between ports.
//
// Beside the list (with ports shown), the user may choose "Network port" and
// type a serial device server's port, rfc2217://HOST:PORT or tcp://HOST:PORT;
// OK refuses a malformed one with the reason under the field, and the name
// is the text as typed.
#pragma once

#include "ComPort.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace tillscribe {

class DeviceDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeviceDialog(QWidget *parent = nullptr);

    void SetShowTapiDevices(bool show) { showTapiDevices_ = show; }
    void SetShowPorts(bool show) { showPorts_ = show; }
    void SetPreselection(TTapiMode mode, int comNumber, const QString &deviceName);
    // A network port chosen now: "Network port" checked, the text in its field.
    void SetNetworkPort(const QString &text);

    // Builds the list now (done by the first show otherwise).
    void BuildList();
    QStringList Entries() const;
    QString SelectedName() const;

    // The network port's choice and field, and where a refusal is shown.
    QRadioButton *NetworkChoice() const { return rbNetwork_; }
    QLineEdit *NetworkField() const { return edtNetwork_; }
    QString Problem() const;

    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QComboBox *cbxDevices_ = nullptr;
    QRadioButton *rbList_ = nullptr;
    QRadioButton *rbNetwork_ = nullptr;
    QLineEdit *edtNetwork_ = nullptr;
    QLabel *lblProblem_ = nullptr;
    bool built_ = false;
    bool showTapiDevices_ = true;
    bool showPorts_ = true;
    TTapiMode mode_ = tmNone;
    int comNumber_ = 0;
    QString deviceName_;
};

// A port exists when opening it works or is refused for being in use or for
// permission.
bool ComPortExists(int number);

} // namespace tillscribe
