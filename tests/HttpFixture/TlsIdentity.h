#pragma once

#include <QByteArray>

// A certificate for the loopback servers of tests (127.0.0.1, ::1 and localhost), made once per
// process with a fresh key: it names itself as its own authority, so a client that is given it
// trusts those servers and no other.
namespace TlsIdentity {

QByteArray certificatePem();
QByteArray privateKeyPem();

} // namespace TlsIdentity
