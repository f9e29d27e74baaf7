// libFuzzer target: the control-message grammar and the interpreter, both
// roles, every device kind, with a recording desktop, session and Host.
//
// Input: one byte of settings, then messages separated by 0xFF (a byte that
// never occurs in UTF-8). Settings: bit 0 controlled side, bits 1-2 device
// (MAC, PC, IOS, ADR), bit 3 allow only viewing, bit 4 no session, bit 5
// monitor changes finish only when a message asks, bit 6 closeHost destroys
// the interpreter. Each message: one byte (bit 0 binary, bit 1 finish the
// pending monitor change first), then the message's bytes.

#include "../control/ControlFakes.h"

#include "control/ControlMessage.h"
#include "log/Logger.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace corvane;
using namespace corvane::testing;

namespace {

// parseInt agrees with the number's ordinary decimal form.
void checkInteger(const QString& text)
{
    const std::optional<int> v = control::parseInt(text);
    if (!v)
        return;
    const QString canonical = QString::number(*v);
    if (control::parseInt(canonical) != v)
        std::abort();
    const bool padded = text.startsWith(QLatin1String("0")) ? text.size() > 1
                                                              : text.startsWith(QLatin1String("-0"));
    if (!padded && canonical != text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    // Warnings and errors go to a throw-away file, not to the terminal.
    static QTemporaryDir dir;
    auto provider = std::make_unique<LoggerProvider>();
    if (provider->create(dir.path()))
        setLogger(std::make_unique<Logger>(std::move(provider)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t settings = data[0];
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    Rig rig;
    static const char* const kDevices[] = {"MAC", "PC", "IOS", "ADR"};
    rig.host.isControlled = settings & 1;
    rig.host.kind = QLatin1String(kDevices[(settings >> 1) & 3]);
    rig.viewOnly = settings & 8;
    rig.host.hasSession = !(settings & 16);
    rig.host.holdScreenChange = settings & 32;
    if (settings & 64)
        rig.host.onCloseHost = [&rig] { rig.parser.reset(); };
    rig.host.dropped = QStringList{QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")};

    for (const QByteArray& chunk : rest.split('\xff')) {
        if (!rig.parser || chunk.isEmpty())
            break;
        const uint8_t mode = uint8_t(chunk[0]);
        const QByteArray message = chunk.mid(1);
        if ((mode & 2) && rig.host.pendingScreenChange)
            std::exchange(rig.host.pendingScreenChange, nullptr)();

        const QString text = QString::fromUtf8(message);
        control::Fields fields(text);
        if (fields.size() != text.count(control::kSeparator) + 1)
            std::abort();
        for (qsizetype i = 0; i < fields.size(); ++i)
            checkInteger(*fields.text(i));

        rig.parser->parseRTCMessages(message, mode & 1);
        if (rig.events.size() > 4096)
            rig.events.clear();
    }
    if (rig.host.pendingScreenChange)
        std::exchange(rig.host.pendingScreenChange, nullptr)();
    return 0;
}
