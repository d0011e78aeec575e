#include "tavrinel/ui/main/WindowShowListener.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "tavrinel/platform/linux/WindowShowRequest.h"

namespace tavrinel {

WindowShowListener::WindowShowListener(std::function<void()> show, QObject* parent)
    : QObject(parent), m_show(std::move(show)), m_server(new QLocalServer(this)) {
    // Only the user the program runs as may ask.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] { Serve(); });
}

WindowShowListener::~WindowShowListener() {
    m_server->close();
}

bool WindowShowListener::Listen(const std::string& socketPath) {
    const QString path = QString::fromStdString(socketPath);
    QLocalServer::removeServer(path);
    m_path = socketPath;
    return m_server->listen(path);
}

void WindowShowListener::Serve() {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { Answer(*peer); });
        // Bytes that came with the connection announce themselves no more.
        if (peer->bytesAvailable() > 0) Answer(*peer);
    }
}

void WindowShowListener::Answer(QLocalSocket& peer) {
    // A request is one short line; anything else is not ours and is dropped.
    if (!peer.canReadLine()) {
        if (peer.bytesAvailable() > 64) peer.abort();
        return;
    }
    if (peer.readLine(64) == kWindowShowRequest) {
        m_show();
        peer.write(kWindowShownAnswer);
        peer.flush();
    }
    peer.disconnectFromServer();
}

}  // namespace tavrinel
