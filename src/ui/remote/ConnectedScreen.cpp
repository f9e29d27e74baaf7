/*
 * Builds the page for one peer as stacked child widgets over the remote video, and keeps them laid
 * out and in order. The chat and file-transfer layers come from process-wide factories set through
 * the static setters. A missing factory or controller simply leaves that layer out. The controller
 * is looked up once by peer ID at construction. The file-transfer window is created and deleted as
 * the controller's fileTransferOpen flag changes.
 */
#include "remote/ConnectedScreen.h"

#include "controllers/ConnectedController.h"
#include "remote/RemoteVideoView.h"
#include "session/Host.h"
#include "toolbar/SessionToolbar.h"

#include <QLineEdit>
#include <QTimer>

namespace corvane {

namespace {
// Function-local statics hold the factories for every screen. A factory set after a screen is
// built only affects later screens, or that screen's later file-transfer openings.
ConnectedScreen::LayerFactory& chatFactory()
{
    static ConnectedScreen::LayerFactory f;
    return f;
}
ConnectedScreen::LayerFactory& fileTransferFactory()
{
    static ConnectedScreen::LayerFactory f;
    return f;
}
} // namespace

void ConnectedScreen::setChatFactory(LayerFactory factory)
{
    chatFactory() = std::move(factory);
}

void ConnectedScreen::setFileTransferFactory(LayerFactory factory)
{
    fileTransferFactory() = std::move(factory);
}

ConnectedScreen::ConnectedScreen(const QString& peerId, QWidget* parent) : QWidget(parent), peerId_(peerId)
{
    setObjectName(QStringLiteral("connectedScreen"));
    setAutoFillBackground(false);
    controller_ = ConnectedController::find(peerId);
    build();
}

void ConnectedScreen::build()
{
    ConnectedController* c = controller_;
    // 1. the video area
    video_ = new RemoteVideoView(c, this);
    // 2. the hidden text field, above the visible area
    hiddenText_ = new QLineEdit(this);
    hiddenText_->setObjectName(QStringLiteral("hiddenText"));
    QFont f = hiddenText_->font();
    f.setPointSize(30);
    hiddenText_->setFont(f);
    hiddenText_->setStyleSheet(QStringLiteral("QLineEdit { border-radius: 10px; }"));
    // Without a controller the field is still shown, but submitting it goes nowhere.
    if (c) {
        connect(hiddenText_, &QLineEdit::returnPressed, c, &ConnectedController::onSubmit);
        connect(c, &ConnectedController::hiddenTextCleared, hiddenText_, &QLineEdit::clear);
    }
    // 3. the chat
    if (c && chatFactory())
        chat_ = chatFactory()(c, this);
    // 4. the toolbar
    if (c && c->host())
        toolbar_ = new SessionToolbar(c, this);
    // 5. the file transfer window
    if (c)
        connect(c, &ConnectedController::fileTransferOpenChanged, this, &ConnectedScreen::updateFileTransfer);
    // Called once directly so that a file transfer already open at construction gets its window.
    updateFileTransfer();
    layoutLayers();
}

void ConnectedScreen::updateFileTransfer()
{
    const bool open = controller_ && controller_->fileTransferOpen();
    // A window is made only on a change from closed to open, and only if the factory returns one.
    if (open && !fileTransfer_ && fileTransferFactory()) {
        fileTransfer_ = fileTransferFactory()(controller_, this);
        if (fileTransfer_) {
            fileTransfer_->show();
            layoutLayers();
        }
    } else if (!open && fileTransfer_) {
        // Deletion waits for the event loop, but the pointer is cleared at once, so a later
        // opening builds a fresh window.
        fileTransfer_->deleteLater();
        fileTransfer_ = nullptr;
    }
}

void ConnectedScreen::layoutLayers()
{
    video_->setGeometry(rect());
    const int w = width();
    // The field sits above the top edge: y -200 with height 120 ends at -80, so it is never on
    // screen. At width 800 it spans x 200 to 600, and max(1, ...) keeps its width positive on a
    // very narrow page.
    hiddenText_->setGeometry(w / 4, -200, std::max(1, w / 2), 120);
    // Raising each layer in turn gives the bottom-to-top order video, chat, toolbar, file
    // transfer.
    if (chat_) {
        const QSize s = chat_->sizeHint();
        // The chat's right edge sits 150 px in from the page's right, and its bottom 40 px below
        // the page's bottom edge. For a 1000x700 page and a 300x400 size hint, it lands at 550,
        // 340.
        chat_->setGeometry(w - 150 - s.width(), height() + 40 - s.height(), s.width(), s.height());
        chat_->raise();
    }
    if (toolbar_) {
        toolbar_->place(size(), false);
        toolbar_->raise();
    }
    if (fileTransfer_) {
        fileTransfer_->setGeometry(rect());
        fileTransfer_->raise();
    }
}

void ConnectedScreen::resizeEvent(QResizeEvent*)
{
    layoutLayers();
}

void ConnectedScreen::showEvent(QShowEvent*)
{
    // The key listener takes the focus when the page comes to the front.
    QTimer::singleShot(0, video_, [v = QPointer<RemoteVideoView>(video_)] {
        if (v && v->isVisible())
            v->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace corvane
