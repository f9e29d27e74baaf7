#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <source_location>

namespace corvane {

enum class LogLevel { Debug, Info, Warning, Error };

// Where the log goes: "<application support>/logs/latest.log", truncated at
// each start.
class LoggerProvider {
public:
    // Prepares the folder and truncates the file; false with a reason when
    // either cannot be created.
    bool create(const QString& appSupportDir, QString* error = nullptr);
    // Writes each line followed by "\n", then one more "\n".
    void output(const QStringList& lines);

    const QString& logPath() const { return logPath_; }
    // Where the log's own notices (its folder, write failures) are printed:
    // standard output unless command-line modes that print results there
    // choose standard error.
    static void setConsoleToStderr(bool on);
    const QString& logFile() const { return logFile_; }
    ~LoggerProvider();

private:
    QString logPath_;
    QString logFile_;
    int fd_ = -1;
};

class Logger {
public:
    explicit Logger(std::unique_ptr<LoggerProvider> output);

    void debug(const QString& message, const std::source_location& at = std::source_location::current());
    void info(const QString& message, const std::source_location& at = std::source_location::current());
    void warning(const QString& message, const std::source_location& at = std::source_location::current());
    void error(const QString& message, const QString& errorText = {},
               const std::source_location& at = std::source_location::current());

    void log(LogLevel level, const QString& message, const QString& errorText,
             const std::source_location& at);

    // Formats one event; an empty list for a filtered (debug) event.
    static QStringList format(LogLevel level, const QString& message, const QString& errorText,
                              const std::source_location& at, const QString& time);
    static QString levelName(LogLevel level);

    LoggerProvider* provider() const { return output_.get(); }

private:
    std::unique_ptr<LoggerProvider> output_;
};

// The application logger. Before the settings service created it, events go to
// standard error only.
Logger& log();
void setLogger(std::unique_ptr<Logger> logger);

} // namespace corvane
