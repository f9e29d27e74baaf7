/*
 * Supplies tooltip texts in the language currently in force: two of them come from small built-in
 * tables keyed by language code with English as the fallback, while the file transfer text uses
 * fixed English wording or the application's shared text table.
 */
#include "toolbar/ToolbarTexts.h"

#include "i18n/AppLocalizations.h"

#include <QHash>

namespace corvane::toolbar {

namespace {

QString pick(const QHash<QString, QString>& texts)
{
    // The current language code picks the entry; a code with no entry, such as "ja", falls back to
    // the "en" text ("Save screenshot" here), and a table without "en" yields an empty string.
    return texts.value(Language::instance().code(), texts.value(QStringLiteral("en")));
}

} // namespace

QString screenshotText()
{
    // Static, so the table is built on the first call only and shared by later calls.
    static const QHash<QString, QString> texts{
        {QStringLiteral("en"), QStringLiteral("Save screenshot")},
        {QStringLiteral("it"), QStringLiteral("Salva screenshot")},
        {QStringLiteral("de"), QStringLiteral("Bildschirmfoto speichern")},
        {QStringLiteral("es"), QStringLiteral("Guardar captura de pantalla")},
        {QStringLiteral("fr"), QStringLiteral("Enregistrer une capture d'écran")},
        {QStringLiteral("nl"), QStringLiteral("Schermafbeelding opslaan")},
        {QStringLiteral("pt"), QStringLiteral("Salvar captura de tela")},
        {QStringLiteral("zh"), QStringLiteral("保存截图")},
    };
    return pick(texts);
}

QString backText()
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("en"), QStringLiteral("Back")},      {QStringLiteral("it"), QStringLiteral("Indietro")},
        {QStringLiteral("de"), QStringLiteral("Zurück")},    {QStringLiteral("es"), QStringLiteral("Atrás")},
        {QStringLiteral("fr"), QStringLiteral("Retour")},    {QStringLiteral("nl"), QStringLiteral("Terug")},
        {QStringLiteral("pt"), QStringLiteral("Voltar")},    {QStringLiteral("zh"), QStringLiteral("返回")},
    };
    return pick(texts);
}

QString fileTransferText()
{
    // English keeps the product's own wording; other languages use the table.
    if (Language::instance().code() == QLatin1String("en"))
        return QStringLiteral("Open File Transfer");
    // Every language but English is looked up under this key in the shared table.
    return Language::instance().table().text(QStringLiteral("filetransferlabel"));
}

} // namespace corvane::toolbar
