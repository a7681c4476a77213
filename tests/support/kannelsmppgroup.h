// The example Kannel configuration (examples/kannel.conf) turned to its SMPP link, as an operator would:
// the fake SMS centre's group taken out, the commented-out SMPP group uncommented and filled in with the
// SMS centre's address and login. Nothing else of that group changes, so that what the tests run is what
// operators copy.
#pragma once

#include <QString>
#include <QtGlobal>

namespace testsupport {

struct SmppLogin
{
    QString host;
    quint16 port = 0;
    QString systemId;
    QString password;
};

// false, and "no longer holds <line>", when the configuration lacks a line to change.
bool useSmppGroup(QString *config, const SmppLogin &login, QString *error);

} // namespace testsupport
