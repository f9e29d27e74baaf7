/*
 * Looks up a remote computer by id with a POST to the control server. Successes and the 400 and
 * 422 statuses reach done; any other outcome becomes one fixed failure text.
 */
#include "providers/HostProvider.h"

namespace corvane {

const QString HostProvider::kLoadFailure = QStringLiteral("Failed to load data!");

HostProvider::HostProvider(QObject* parent) : AuthProvider(parent) {}

void HostProvider::whois(const QString& idRemote, Callback done, std::function<void(const QString&)> failed)
{
    OrderedJson body{{QStringLiteral("id_remote"), idRemote}};
    post(controlBase() + QStringLiteral("/api/whois"), body,
         [done = std::move(done), failed = std::move(failed)](const ApiAnswer& a) {
             // A missing done or failed callback makes that outcome silent.
             if (a.isSuccess() || a.status == 400 || a.status == 422) {
                 if (done)
                     done(a);
             } else if (failed) {
                 failed(kLoadFailure);
             }
         });
}

} // namespace corvane
