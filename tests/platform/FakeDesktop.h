/*
 * Provides a Desktop test double. Every override except getPlatformThemeAutomatic appends its
 * operation name to calls and then returns either a fixed or test-set value, or a DesktopError
 * when failures holds that name. Tests set the public fields before exercising the code, then
 * inspect calls or count() afterwards. A call is recorded even when it fails.
 */
#pragma once

#include "platform/Desktop.h"

#include <QStringList>

#include <map>

// A Desktop whose answers the test sets; records the calls it receives.
class FakeDesktop : public corvane::Desktop {
public:
    // Operations named here fail with this message.
    std::map<QString, QString> failures;
    // Values that hasScreenAccess, hasAXIsProcessTrusted, getFinderControl and getMousePath return
    // when those calls do not fail.
    bool screenAccess = true;
    bool trusted = true;
    bool finder = true;
    QString mousePath;
    QStringList calls;

    // Records the call first, then looks up failures by name. For example, with
    // failures["screenList"] = "denied", calls gains "screenList" and the result is
    // DesktopError{"denied"} rather than value.
    template <typename T>
    corvane::DesktopResult<T> answer(const QString& op, T value)
    {
        calls << op;
        if (auto it = failures.find(op); it != failures.end())
            return corvane::DesktopError{it->second};
        return value;
    }
    // Same as answer, for operations that return no value.
    corvane::DesktopResult<void> done(const QString& op)
    {
        calls << op;
        if (auto it = failures.find(op); it != failures.end())
            return corvane::DesktopError{it->second};
        return {};
    }

    // The arguments are ignored; only the operation name is recorded.
    corvane::DesktopResult<void> keyboardClick(int key, const QString& type) override
    {
        return done(QStringLiteral("keyboardClick"));
    }
    corvane::DesktopResult<void> clickMouse(int, int, const QString&, const QString&) override
    {
        return done(QStringLiteral("clickMouse"));
    }
    corvane::DesktopResult<void> moveMouse(int, int) override { return done(QStringLiteral("moveMouse")); }
    corvane::DesktopResult<void> dragMouse(int, int) override { return done(QStringLiteral("dragMouse")); }
    corvane::DesktopResult<void> wheelMouse(int, int, int) override { return done(QStringLiteral("wheelMouse")); }
    corvane::DesktopResult<QString> getMouseCoords() override
    {
        // Returns a fixed value, so tests can expect exactly "10:20".
        return answer(QStringLiteral("getMouseCoords"), QStringLiteral("10:20"));
    }
    corvane::DesktopResult<QString> getMousePath() override { return answer(QStringLiteral("getMousePath"), mousePath); }
    corvane::DesktopResult<QStringList> screenList() override
    {
        return answer(QStringLiteral("screenList"), QStringList{QStringLiteral("a@1:2:0:0")});
    }
    corvane::DesktopResult<QString> screenSize() override { return answer(QStringLiteral("screenSize"), QStringLiteral("1:2")); }
    corvane::DesktopResult<bool> hasAXIsProcessTrusted() override
    {
        return answer(QStringLiteral("hasAXIsProcessTrusted"), trusted);
    }
    corvane::DesktopResult<bool> hasScreenAccess() override { return answer(QStringLiteral("hasScreenAccess"), screenAccess); }
    corvane::DesktopResult<bool> getFinderControl() override { return answer(QStringLiteral("getFinderControl"), finder); }
    corvane::DesktopResult<void> setAXIsProcessTrusted() override { return done(QStringLiteral("setAXIsProcessTrusted")); }
    corvane::DesktopResult<void> setScreenAccess() override { return done(QStringLiteral("setScreenAccess")); }
    corvane::DesktopResult<void> setFullAccessDisk() override { return done(QStringLiteral("setFullAccessDisk")); }
    // Neither recorded in calls nor able to fail; it always gives 1.
    std::optional<int> getPlatformThemeAutomatic() override { return 1; }
    corvane::DesktopResult<QString> clipboardText() override { return answer(QStringLiteral("clipboardText"), QString()); }
    corvane::DesktopResult<void> setClipboardText(const QString&) override { return done(QStringLiteral("setClipboardText")); }

    // Number of times op was called, failures included.
    int count(const QString& op) const { return int(calls.count(op)); }
};
