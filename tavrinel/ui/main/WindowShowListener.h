#pragma once

#include <QObject>
#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace tavrinel {

// The running window program's end of the local socket a second windowed start asks on
// (AskRunningWindowToShow): each request shows the window, on the window thread, and is
// answered once it was shown. Only the holder of the single-instance lock listens, so a socket
// file found at the path is one a crashed run left, and is replaced.
class WindowShowListener : public QObject {
public:
    explicit WindowShowListener(std::function<void()> show, QObject* parent = nullptr);
    ~WindowShowListener() override;

    // False when the socket cannot be made (the second start then says the program runs).
    bool Listen(const std::string& socketPath);

private:
    void Serve();
    void Answer(QLocalSocket& peer);

    std::function<void()> m_show;
    QLocalServer* m_server;
    std::string m_path;
};

}  // namespace tavrinel
