// The Secret Service through QtKeychain, as a module of its own: the application maps QtKeychain
// (and, on the first read, libsecret and its GLib stack) only when the keychain is used.
#include "Platform/Keychain.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

#include <dlfcn.h>

#include <memory>

namespace {

using Platform::Keychain;

int statusOf(QKeychain::Error e)
{
    switch (e) {
    case QKeychain::NoError: return Keychain::statusSuccess;
    case QKeychain::EntryNotFound: return Keychain::statusItemNotFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied: return Keychain::statusAuthFailed;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return Keychain::statusNotAvailable;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError: break;
    }
    return Keychain::statusInteractionNotAllowed;
}

// QtKeychain jobs are asynchronous; the keychain layer is synchronous by contract.
int runJob(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return statusOf(job.error());
}

// libsecret keeps one connection to the Secret Service, with its session, for the life of the
// process. A keyring that was restarted meanwhile no longer knows that session and refuses every
// request ("NoSession") until the connection is dropped and made anew.
bool forgetSecretServiceConnection()
{
    // Only the copy that QtKeychain loaded holds the connection: nothing is loaded here.
    void* library = dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return false;
    using Disconnect = void (*)();
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "secret_service_disconnect"));
    if (disconnect)
        disconnect();
    dlclose(library);
    return disconnect != nullptr;
}

// A job that failed for a reason other than a refusal or a missing item is tried once more on a
// new connection.
template <typename MakeJob>
int runWithFreshConnectionOnFailure(MakeJob makeJob)
{
    auto job = makeJob();
    const int status = runJob(*job);
    if (status != Keychain::statusInteractionNotAllowed || !forgetSecretServiceConnection())
        return status;
    job = makeJob();
    return runJob(*job);
}

} // namespace

extern "C" Q_DECL_EXPORT void ambrelKeychainRead(const QString& service, const QString& account,
                                                 Keychain::CopyResult& result)
{
    QByteArray data;
    const int status = runWithFreshConnectionOnFailure([&] {
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
        job->setKey(account);
        QObject::connect(job.get(), &QKeychain::Job::finished, [&data, read = job.get()] { data = read->binaryData(); });
        return job;
    });
    result = status == Keychain::statusSuccess ? Keychain::CopyResult{status, data} : Keychain::CopyResult{status, std::nullopt};
}

extern "C" Q_DECL_EXPORT int ambrelKeychainWrite(const QString& service, const QString& account, const QByteArray& data)
{
    return runWithFreshConnectionOnFailure([&] {
        auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
        job->setKey(account);
        job->setBinaryData(data);
        return job;
    });
}

extern "C" Q_DECL_EXPORT int ambrelKeychainErase(const QString& service, const QString& account)
{
    return runWithFreshConnectionOnFailure([&] {
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(service);
        job->setKey(account);
        return job;
    });
}
