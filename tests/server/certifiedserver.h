#pragma once

#include <QStringList>
#include <QTest>

#include <memory>

#include "serverprocess.h"
#include "support/testcertificates.h"

// The server of an encryption test: the test authority's certificates, and the server process
// started with the options a case gives (certificateOptions() for the trusted certificate).
class CertifiedServer {
protected:
    QStringList certificateOptions() const {
        return {QStringLiteral("--tls-cert"), certs_.trusted.certFile, QStringLiteral("--tls-key"),
                certs_.trusted.keyFile};
    }
    void start(const QStringList& extra) {
        server_ = std::make_unique<ServerProcess>(extra);
        QVERIFY(server_->ok());
    }

    TestCertificates certs_;
    std::unique_ptr<ServerProcess> server_;
};
