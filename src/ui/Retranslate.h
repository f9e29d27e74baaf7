#pragma once

#include "i18n/AppLocalizations.h"

#include <QObject>

namespace corvane {

// Runs f now and again whenever the language in force changes, for as long
// as context lives.
template <typename F>
void retranslate(QObject* context, F f)
{
    f();
    QObject::connect(&Language::instance(), &Language::languageChanged, context, [f](const QString&) { f(); });
}

} // namespace corvane
