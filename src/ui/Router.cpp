/*
 * Keeps a history stack of route entries over a QStackedWidget, building each page through its
 * route's factory or, for undefined routes, through the fallback. Pages of kept-alive routes are
 * built once and never released. Any other page is removed and deleted later when its entry leaves
 * the stack and no other entry holds the same page. replace() swaps the top entry, push() adds
 * one, and pop() returns to the entry beneath without emptying the stack.
 */
#include "Router.h"

#include <QPropertyAnimation>
#include <QStackedWidget>

namespace corvane {

Router::Router(QStackedWidget* host, QObject* parent) : QObject(parent), host_(host) {}

void Router::define(const QString& route, Factory factory, Transition transition, bool keepAlive)
{
    // Defining a route again replaces its definition.
    routes_.insert(route, Def{std::move(factory), transition, keepAlive});
}

QString Router::current() const
{
    return stack_.isEmpty() ? QString() : stack_.last().route;
}

QStringList Router::history() const
{
    QStringList names;
    for (const Entry& e : stack_)
        names << e.route;
    return names;
}

QWidget* Router::currentPage() const
{
    return stack_.isEmpty() ? nullptr : stack_.last().page.data();
}

QWidget* Router::pageFor(const QString& route)
{
    const auto def = routes_.constFind(route);
    if (def == routes_.cend()) {
        // Fallback pages are never kept, so each visit to an undefined route builds a new page.
        if (!fallback_)
            return nullptr;
        QWidget* page = fallback_(route, host_);
        if (page)
            host_->addWidget(page);
        return page;
    }
    if (def->keepAlive) {
        if (QWidget* kept = kept_.value(route))
            return kept;
    }
    QWidget* page = def->factory(route, host_);
    if (!page)
        return nullptr;
    host_->addWidget(page);
    if (def->keepAlive)
        kept_.insert(route, page);
    return page;
}

void Router::release(const Entry& entry)
{
    if (!entry.page)
        return;
    const auto def = routes_.constFind(entry.route);
    // A kept-alive route's page is never removed or deleted.
    if (def != routes_.cend() && def->keepAlive)
        return;
    // Still on the stack under another entry (pushed twice)? Then keep it.
    for (const Entry& e : stack_) {
        if (e.page == entry.page)
            return;
    }
    // The page leaves the host at once and is deleted once control returns to the event loop.
    host_->removeWidget(entry.page);
    entry.page->deleteLater();
}

void Router::show(QWidget* page, Transition transition)
{
    host_->setCurrentWidget(page);
    // The slide runs only while the host is visible with a height; otherwise the page simply
    // appears.
    if (transition == Transition::SlideUp && host_->isVisible() && host_->height() > 0) {
        // Slide the new page in from the bottom edge.
        auto* anim = new QPropertyAnimation(page, "pos", page);
        anim->setDuration(300);
        // Starts one host height below the top, for example at y 576 for a host 576 high, and
        // rises to 0 over 300 ms.
        anim->setStartValue(QPoint(0, host_->height()));
        anim->setEndValue(QPoint(0, 0));
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    page->setFocus();
}

void Router::replace(const QString& route)
{
    // A route that is not defined, when there is no fallback, is ignored without any signal.
    if (!routes_.contains(route) && !fallback_)
        return;
    QWidget* page = pageFor(route);
    if (!page)
        return;
    const QString previous = current();
    Entry old;
    // The old entry leaves the stack before release(), so it is not mistaken for a second holder
    // of its own page.
    if (!stack_.isEmpty())
        old = stack_.takeLast();
    stack_.append({route, page});
    show(page, routes_.value(route).transition);
    // Replacing a kept route with itself yields the same page, which must stay.
    if (old.page != page)
        release(old);
    emit pushed(route, previous);
    emit routeChanged(route);
}

void Router::push(const QString& route)
{
    if (!routes_.contains(route) && !fallback_)
        return;
    QWidget* page = pageFor(route);
    if (!page)
        return;
    const QString previous = current();
    // Nothing is released: pushed-over pages stay alive beneath until popped.
    stack_.append({route, page});
    show(page, routes_.value(route).transition);
    emit pushed(route, previous);
    emit routeChanged(route);
}

bool Router::pop()
{
    // The bottom entry is never popped, so current() stays non-empty once a route has been shown.
    if (stack_.size() < 2)
        return false;
    const Entry top = stack_.takeLast();
    // The page beneath appears without animation, and a destroyed one is skipped.
    if (QWidget* under = stack_.last().page)
        show(under, Transition::None);
    release(top);
    // pop() emits only routeChanged() for the route now on top, never pushed().
    emit routeChanged(current());
    return true;
}

} // namespace corvane
