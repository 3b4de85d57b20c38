// The capture a station is writing, as a viewer may read it while capture
// goes on: the file's bytes and those still in the station's memory. Reading
// takes no lock and waits for nothing, so the station never waits for a view.
//
//   viewer services: live = &liveCapture;
//   live.FileName(), live.Bytes()      the file now, whole
//   Grew()                             more bytes were captured
//   MovedTo(name)                      the station went on in another file
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace tillscribe {

class LiveCapture : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QString FileName() const = 0;
    virtual QByteArray Bytes() const = 0;

signals:
    void Grew();
    void MovedTo(const QString &name);
};

} // namespace tillscribe
