/*
 * Keeps the ordered list of open remote view pages, each with its remote ID and label, and emits
 * remoteViewsChanged() then changed() after every change. Pages are matched by pointer, a page
 * appears at most once, and a page deleted without removeRemoteView() drops out through its
 * destroyed signal.
 */
#include "ConnectViewModel.h"

namespace corvane {

void ConnectViewModel::addRemoteView(QWidget* page, const QString& remoteId, const QString& label)
{
    // Null pages and pages already listed are ignored without any signal.
    if (!page || indexOfRemoteView(page) >= 0)
        return;
    remoteViews_.append({page, remoteId, label});
    // A page destroyed elsewhere leaves the list at once; observers hear of
    // it once the page is fully gone.
    connect(page, &QObject::destroyed, this, [this](QObject* gone) {
        remoteViews_.removeIf([gone](const RemoteView& v) { return v.page == gone; });
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit remoteViewsChanged();
                emit changed();
            },
            Qt::QueuedConnection);
    });
    emit remoteViewsChanged();
    emit changed();
}

void ConnectViewModel::removeRemoteView(QWidget* page)
{
    const int i = indexOfRemoteView(page);
    if (i < 0)
        return;
    // Dropping the destroyed handler keeps a later deletion of the page from touching the list or
    // signalling again.
    disconnect(page, &QObject::destroyed, this, nullptr);
    remoteViews_.removeAt(i);
    emit remoteViewsChanged();
    emit changed();
}

void ConnectViewModel::setRemoteViewLabel(QWidget* page, const QString& label)
{
    const int i = indexOfRemoteView(page);
    // Unknown pages and unchanged labels emit nothing.
    if (i < 0 || remoteViews_[i].label == label)
        return;
    remoteViews_[i].label = label;
    emit remoteViewsChanged();
    emit changed();
}

int ConnectViewModel::indexOfRemoteView(QWidget* page) const
{
    for (int i = 0; i < remoteViews_.size(); ++i) {
        if (remoteViews_[i].page == page)
            return i;
    }
    return -1;
}

} // namespace corvane
