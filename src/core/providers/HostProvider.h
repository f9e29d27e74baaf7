#pragma once

#include "providers/AuthProvider.h"

namespace corvane {

// Details of a remote computer.
class HostProvider : public AuthProvider {
    Q_OBJECT
public:
    static const QString kLoadFailure; // "Failed to load data!"

    explicit HostProvider(QObject* parent = nullptr);

    // The answer when its status is a success, 400 or 422; otherwise
    // failed(kLoadFailure).
    void whois(const QString& idRemote, Callback done, std::function<void(const QString& error)> failed);
};

} // namespace corvane
