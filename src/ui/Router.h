#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QStackedWidget;

namespace corvane {

// Named routes of the main window. The history is a stack of pages: replace
// swaps the top page, push puts one on top, pop removes the top one.
class Router : public QObject {
    Q_OBJECT
public:
    enum class Transition { None, SlideUp };
    // Builds the page of a route as a child of parent (the page host).
    using Factory = std::function<QWidget*(const QString& route, QWidget* parent)>;

    explicit Router(QStackedWidget* host, QObject* parent = nullptr);

    // keepAlive: the page survives being replaced and is shown again by the
    // next visit of its route.
    void define(const QString& route, Factory factory, Transition transition = Transition::None,
                bool keepAlive = false);
    bool isDefined(const QString& route) const { return routes_.contains(route); }
    // Page for routes not defined (yet); none: such routes are ignored.
    void setFallback(Factory factory) { fallback_ = std::move(factory); }

    void replace(const QString& route);
    void push(const QString& route);
    bool pop();

    // Name of the top route ("" before the first one).
    QString current() const;
    QStringList history() const;
    // The live page of the top route.
    QWidget* currentPage() const;

signals:
    void routeChanged(const QString& route);
    void pushed(const QString& route, const QString& previous);

private:
    struct Def {
        Factory factory;
        Transition transition = Transition::None;
        bool keepAlive = false;
    };
    struct Entry {
        QString route;
        QPointer<QWidget> page;
    };

    QWidget* pageFor(const QString& route);
    void show(QWidget* page, Transition transition);
    void release(const Entry& entry);

    QStackedWidget* host_;
    QHash<QString, Def> routes_;
    Factory fallback_;
    QList<Entry> stack_;
    QHash<QString, QPointer<QWidget>> kept_;
};

} // namespace corvane
