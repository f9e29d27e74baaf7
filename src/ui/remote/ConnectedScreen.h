#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace corvane {

class ConnectedController;
class RemoteVideoView;
class SessionToolbar;

// The page of one remote computer beside the connect page: the remote
// video with its input handling, the hidden text field, the chat, the
// session toolbar and the file transfer window, bottom to top. Finds its
// controller in the registry under the peer ID.
class ConnectedScreen : public QWidget {
    Q_OBJECT
public:
    explicit ConnectedScreen(const QString& peerId, QWidget* parent = nullptr);

    const QString& peerId() const { return peerId_; }
    ConnectedController* controller() const { return controller_; }
    RemoteVideoView* video() const { return video_; }
    QLineEdit* hiddenText() const { return hiddenText_; }
    SessionToolbar* toolbar() const { return toolbar_; }

    // Builders of the layers other parts of the application provide: the
    // chat window (layer 3) and the file transfer window (layer 5). Null
    // when nothing is to be shown.
    using LayerFactory = std::function<QWidget*(ConnectedController* controller, QWidget* parent)>;
    static void setChatFactory(LayerFactory factory);
    static void setFileTransferFactory(LayerFactory factory);

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void build();
    void layoutLayers();
    void updateFileTransfer();

    QString peerId_;
    QPointer<ConnectedController> controller_;
    RemoteVideoView* video_ = nullptr;
    QLineEdit* hiddenText_ = nullptr;
    QPointer<QWidget> chat_;
    SessionToolbar* toolbar_ = nullptr;
    QPointer<QWidget> fileTransfer_;
};

} // namespace corvane
