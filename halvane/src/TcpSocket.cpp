/*
 * Runs TCP connections on worker threads and reports what happens as queued messages. A thin
 * socket wrapper tracks one descriptor and its state; the client drives one such socket, the
 * server a listener plus a table of sessions. Callers' bytes are copied into send queues, the
 * worker polls and moves data, and connects, received bytes and losses come back through
 * GetSocketMessage. In the server the table lock is taken before a session's lock. Shutdown raises
 * the stop flag, joins the worker, and only then closes sockets and clears queues.
 */
#include "halvane/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Used both as the poll timeout of one wait and as the worker's pause between rounds.
const int kWaitMs = Ctcpsocket::SELECT_TIMESPAN / 1000;
const int kReceiveBufferSize = 8192;
const int kPassesPerStep = 10;
// A select set of the original held at most 64 sockets; each pass serves that many sessions.
const std::size_t kSessionsPerPass = 64;
// Session indexes run from 1 to this value and then wrap to 1, so 0 is never issued.
const unsigned kLastIndex = 9999999;
const unsigned kDefaultConnectTimeout = 6;

// A readiness report is only a hint: the call may still find nothing to do.
bool WouldBlock() {
    // Reads errno, so it must be called straight after the failed call, before anything else can
    // overwrite it.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

int SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    // The flags just read are passed back so that only O_NONBLOCK changes.
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

bool ParseAddress(const char* ip, unsigned short port, sockaddr_in& address) {
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only Bind gets this far with a null address, meaning all local interfaces; Connect rejects
    // null first.
    if (ip == nullptr) {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    // inet_pton takes numeric dotted addresses only, so a host name gives false.
    return inet_pton(AF_INET, ip, &address.sin_addr) == 1;
}

// Waits up to timeoutMs for the events on one socket; poll has no descriptor limit.
int WaitFor(int fd, short events, int timeoutMs, short& revents) {
    pollfd entry{fd, events, 0};
    const int result = poll(&entry, 1, timeoutMs);
    revents = entry.revents;
    return result;
}

// A copy of the bytes for a message or a send queue; false when there is no memory for it.
bool CopyBytes(const char* bytes, int length, SocketData& out) {
    try {
        // Callers pass a length above 0. When the allocation throws, out still holds what it held
        // before.
        out.data.reset(new char[length]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(out.data.get(), bytes, static_cast<std::size_t>(length));
    out.length = length;
    out.offset = 0;
    return true;
}

}  // namespace

// ---- Ctcpsocket ---------------------------------------------------------------------------

int Ctcpsocket::Initialize() {
    return 0;
}
int Ctcpsocket::Uninitialize() {
    return 0;
}

Ctcpsocket::Ctcpsocket() : socketfd(-1), status(TCP_SOCKET_NONE) {
    std::memset(&localAddr, 0, sizeof localAddr);
    std::memset(&remoteAddr, 0, sizeof remoteAddr);
}

// Wraps a descriptor that is already open and looks up both of its addresses.
Ctcpsocket::Ctcpsocket(int socketHandle, TcpSocketStatus initialStatus) : Ctcpsocket() {
    socketfd = socketHandle;
    status = initialStatus;
    ReadAddresses();
}

// The descriptor is deliberately not closed here. InterSocket returns this object by value, and
// the end of such a copy must not cut the connection its source still uses, so Close has to be
// called explicitly.
Ctcpsocket::~Ctcpsocket() = default;

void Ctcpsocket::ReadAddresses() {
    socklen_t length = sizeof localAddr;
    if (getsockname(socketfd, reinterpret_cast<sockaddr*>(&localAddr), &length) != 0) {
        // A failed lookup leaves zeros instead of a stale address; a listening socket, which has
        // no peer, gets a zero remote address this way.
        std::memset(&localAddr, 0, sizeof localAddr);
    }
    length = sizeof remoteAddr;
    if (getpeername(socketfd, reinterpret_cast<sockaddr*>(&remoteAddr), &length) != 0) {
        std::memset(&remoteAddr, 0, sizeof remoteAddr);
    }
}

// Returns 0 on success or when a non-blocking connect is under way, -1 on failure and -2 when the
// object already has a socket. On failure the descriptor is closed and the state stays
// TCP_SOCKET_NONE, so the call can be repeated.
int Ctcpsocket::Connect(const char* ip, unsigned short port, bool nonBlocking) {
    if (status != TCP_SOCKET_NONE) return -2;
    sockaddr_in address;
    if (ip == nullptr || !ParseAddress(ip, port, address)) return -1;
    socketfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketfd < 0) {
        socketfd = -1;
        return -1;
    }
    if (nonBlocking && SetNonBlocking(socketfd) != 0) {
        ::close(socketfd);
        socketfd = -1;
        return -1;
    }
    // Stored before connecting because getpeername has no answer while a connect is still in
    // progress.
    remoteAddr = address;
    if (::connect(socketfd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // A non-blocking connect that succeeds at once is still marked as connecting, so that
        // ConnectStep confirms it and posts the same connect message as for a slow one.
        status = nonBlocking ? TCP_SOCKET_CONNECTING : TCP_SOCKET_CONNECTED;
        ReadAddresses();
        return 0;
    }
    if (nonBlocking && (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN)) {
        status = TCP_SOCKET_CONNECTING;
        return 0;
    }
    ::close(socketfd);
    socketfd = -1;
    return -1;
}

int Ctcpsocket::Bind(unsigned short port, const char* ip) {
    if (status != TCP_SOCKET_NONE) return -2;
    sockaddr_in address;
    if (!ParseAddress(ip, port, address)) return -1;
    socketfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketfd < 0) {
        socketfd = -1;
        return -1;
    }
    // A restarted server must get its port back while old connections sit in TIME_WAIT.
    const int reuse = 1;
    if (setsockopt(socketfd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        SetNonBlocking(socketfd) != 0 ||
        ::bind(socketfd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socketfd);
        socketfd = -1;
        return -1;
    }
    // Asks the system for the address actually bound: with port 0 the kernel picks one, and
    // GetListenPort reads it from here.
    ReadAddresses();
    status = TCP_SOCKET_BOUND;
    return 0;
}

int Ctcpsocket::Listen(int backlog) {
    if (status != TCP_SOCKET_BOUND) return -2;
    if (::listen(socketfd, backlog) != 0) {
        // A failed listen gives up the bound socket too, so the caller must start again from Bind.
        Close();
        return -1;
    }
    status = TCP_SOCKET_LISTENING;
    return 0;
}

int Ctcpsocket::Accept() {
    if (status != TCP_SOCKET_LISTENING) return -2;
    // The listener is non-blocking, so a client that vanished after poll reported it yields -1
    // here instead of a hang. The new descriptor is still blocking until BindSocketfd changes it.
    const int accepted = ::accept4(socketfd, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted < 0 ? -1 : accepted;
}

// Returns the number of bytes taken, which may be less than length, -1 with errno set, or -2 when
// not connected.
int Ctcpsocket::Send(const char* buffer, int length) {
    if (status != TCP_SOCKET_CONNECTED) return -2;
    // MSG_NOSIGNAL: a peer that has gone gives an error result instead of killing the process.
    return static_cast<int>(
        ::send(socketfd, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL));
}

// Returns 0 when the peer has closed its side, which callers must tell apart from the negative
// error results.
int Ctcpsocket::Rcv(char* buffer, int length) {
    if (status != TCP_SOCKET_CONNECTED) return -2;
    return static_cast<int>(::recv(socketfd, buffer, static_cast<std::size_t>(length), 0));
}

void Ctcpsocket::Close() {
    // Makes a repeated Close harmless, which StartListen relies on after a failed Listen.
    if (status == TCP_SOCKET_NONE && socketfd < 0) return;
    if (socketfd >= 0) {
        ::shutdown(socketfd, SHUT_RDWR);
        ::close(socketfd);
    }
    socketfd = -1;
    status = TCP_SOCKET_NONE;
}

// Takes over the descriptor: if switching to non-blocking fails it is closed here, and the caller
// must not close it again. A nonBlocking of 0 leaves the current mode as it is.
int Ctcpsocket::BindSocketfd(int socketHandle, int nonBlocking, TcpSocketStatus newStatus) {
    socketfd = socketHandle;
    status = newStatus;
    ReadAddresses();
    if (nonBlocking != 0 && SetNonBlocking(socketfd) != 0) {
        ::close(socketfd);
        socketfd = -1;
        status = TCP_SOCKET_NONE;
        return -1;
    }
    return 0;
}

TcpSocketStatus Ctcpsocket::GetStatus() const {
    return status;
}
void Ctcpsocket::SetStatus(TcpSocketStatus value) {
    status = value;
}
int Ctcpsocket::Socketfd() const {
    return socketfd;
}
const sockaddr_in& Ctcpsocket::laddr() const {
    return localAddr;
}
const sockaddr_in& Ctcpsocket::raddr() const {
    return remoteAddr;
}

// ---- messages -----------------------------------------------------------------------------

CSocketClientMessage::CSocketClientMessage(int id) : Cmessagebase(id) {}
CSocketClientMessage::~CSocketClientMessage() = default;
SocketData& CSocketClientMessage::Data() {
    return data;
}
SocketMessageError CSocketClientMessage::Errorcode() const {
    return errorcode;
}
void CSocketClientMessage::SetErrorcode(SocketMessageError value) {
    errorcode = value;
}

CSocketServerMessage::CSocketServerMessage(int id) : CSocketClientMessage(id) {}
CSocketServerMessage::~CSocketServerMessage() = default;
unsigned CSocketServerMessage::GetIndex() const {
    return index;
}
void CSocketServerMessage::SetIndex(unsigned value) {
    index = value;
}

// ---- CTcpClient ---------------------------------------------------------------------------

CTcpClient::CTcpClient() : CTcpClient(kDefaultConnectTimeout) {}

// A timeout of 0 seconds selects the default of 6.
CTcpClient::CTcpClient(unsigned connectTimeoutSeconds)
    : stopFlag(false),
      connectTimeout(connectTimeoutSeconds == 0 ? kDefaultConnectTimeout : connectTimeoutSeconds) {}

CTcpClient::~CTcpClient() {
    // The worker uses members of this class, so it has to be joined here; by the time the base
    // destructor runs they are gone.
    Close();
}

// Returning 0 means only that the attempt has begun; its outcome arrives later as a
// SOCKET_MSG_CONNECT message. The worker keeps running after a connection is lost, so Close must
// come before another Connect, otherwise Start fails and the result is -3.
int CTcpClient::Connect(const char* ip, unsigned short port) {
    if (Start() != THREAD_START_SUC) return -3;
    int result;
    {
        CObjectLocker<Ctcpsocket>::Guard connection(socket);
        result = connection->Connect(ip, port, true);
    }
    // Also stops the worker started above, so that a failed call leaves the client ready for a new
    // Connect.
    if (result != 0) Close();
    return result;
}

// Returns 0 once the bytes are queued, not sent. The results are -3 when not connected, -1 for bad
// arguments and -4 without memory. The call can wait for the worker, which holds the socket lock
// while it polls.
int CTcpClient::Send(const char* bytes, int length) {
    {
        // This guard ends before the queue is locked. The worker takes the socket first and the
        // queue second, and holding both here is not needed.
        CObjectLocker<Ctcpsocket>::Guard connection(socket);
        if (connection->GetStatus() != TCP_SOCKET_CONNECTED) return -3;
    }
    if (length < 0 || (length > 0 && bytes == nullptr)) return -1;
    // An empty entry would look like a failed send to the worker.
    if (length == 0) return 0;
    SocketData entry;
    if (!CopyBytes(bytes, length, entry)) return -4;
    CObjectLocker<std::list<SocketData>>::Guard queue(sendQueue);
    try {
        queue->push_back(entry);
    } catch (const std::bad_alloc&) {
        return -4;
    }
    return 0;
}

void CTcpClient::Close() {
    // Must be set before anything waits for the worker: ConnectStep holds the socket lock for the
    // whole connect and gives up early only when it sees this flag.
    stopFlag.Set(true);
    Stop();
    {
        CObjectLocker<Ctcpsocket>::Guard connection(socket);
        connection->Close();
    }
    // Safe to empty only after the join, since a running worker could post again. Messages not yet
    // fetched are lost.
    events.Clear();
    {
        CObjectLocker<std::list<SocketData>>::Guard queue(sendQueue);
        queue->clear();
    }
    // Lowered again so that the worker of the next Connect does not leave its loop at once.
    stopFlag.Set(false);
}

int CTcpClient::GetSocketMessage(boost::shared_ptr<Cmessagebase>* message) {
    return events.Shift(message);
}

unsigned CTcpClient::ConnectTimeout() {
    return connectTimeout.Get();
}
void CTcpClient::SetConnectTimeout(unsigned seconds) {
    // ConnectStep reads the value once as it starts waiting, so a change applies to the next
    // attempt and not to one already being waited for.
    connectTimeout.Set(seconds);
}
Ctcpsocket CTcpClient::InterSocket() {
    return socket.Get();
}

void CTcpClient::Post(int messageId, SocketMessageError error, const char* bytes, int length) {
    try {
        boost::shared_ptr<CSocketClientMessage> message(new CSocketClientMessage(messageId));
        message->SetErrorcode(error);
        // Without memory for the bytes the whole message is dropped, so a reader never gets a data
        // message lacking its data.
        if (length > 0 && !CopyBytes(bytes, length, message->Data())) return;
        events.Push_back(message);
    } catch (const std::bad_alloc&) {
        // Nothing can be reported without memory; the connection state still moves on.
    }
}

// The caller must hold the socket guard, since the connection is changed here. The send queue is
// left alone; Close empties it before the next Connect.
void CTcpClient::LoseConnection(Ctcpsocket& connection, int messageId, SocketMessageError error) {
    connection.Close();
    Post(messageId, error);
}

void CTcpClient::ThreadFunc() {
    while (!stopFlag.Get()) {
        ConnectStep();
        ReadWriteStep();
        sleepMs(kWaitMs);
    }
}

void CTcpClient::ConnectStep() {
    CObjectLocker<Ctcpsocket>::Guard connection(socket);
    if (connection->GetStatus() != TCP_SOCKET_CONNECTING) return;
    // The steady clock keeps the timeout correct when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(static_cast<long long>(connectTimeout.Get()));
    // Waits in short slices so that Close need not sit out the whole timeout.
    short revents = 0;
    int ready = 0;
    while (ready == 0) {
        // Leaves the socket in its connecting state; Close shuts it after the join.
        if (stopFlag.Get()) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // With 250 ms left the waits are 100, 100 and 50 ms, so a stop request is noticed within
        // about 100 ms.
        const int slice = static_cast<int>(std::min<long long>(left.count(), 100));
        ready = WaitFor(connection->Socketfd(), POLLOUT, slice, revents);
        // A signal is treated as an empty slice, and the loop goes on until the deadline.
        if (ready < 0 && errno == EINTR) ready = 0;
        if (ready < 0) {
            LoseConnection(*connection, SOCKET_MSG_ERROR, SOCKET_MSG_ERR_CONNECT_SELECT);
            return;
        }
    }
    if (ready == 0) {
        LoseConnection(*connection, SOCKET_MSG_CONNECT, SOCKET_MSG_ERR_CONNECT_TIMEOUT);
        return;
    }
    // A refused connect is reported as writable with an error pending; the pending error
    // tells the two apart.
    int pending = 0;
    socklen_t length = sizeof pending;
    // All three must hold: the socket is writable, its error can be read, and that error is 0. A
    // refused connect leaves ECONNREFUSED in pending and falls through to the failure below.
    if ((revents & POLLOUT) != 0 &&
        getsockopt(connection->Socketfd(), SOL_SOCKET, SO_ERROR, &pending, &length) == 0 &&
        pending == 0) {
        // Rebinds the same descriptor to set the state and to fill in the local and peer
        // addresses, which are both known only now. It stays non-blocking.
        connection->BindSocketfd(connection->Socketfd(), 0, TCP_SOCKET_CONNECTED);
        Post(SOCKET_MSG_CONNECT, SOCKET_MSG_ERR_NONE);
        return;
    }
    LoseConnection(*connection, SOCKET_MSG_CONNECT, SOCKET_MSG_ERR_CONNECT_FAILED);
}

// Makes at most one send and one receive per round, so a long send queue cannot keep incoming data
// waiting.
void CTcpClient::ReadWriteStep() {
    CObjectLocker<Ctcpsocket>::Guard connection(socket);
    if (connection->GetStatus() != TCP_SOCKET_CONNECTED) return;
    const int fd = connection->Socketfd();
    short revents = 0;
    {
        // The queue stays locked through the wait and the send, so the front entry cannot change
        // in between. The guard ends before the read.
        CObjectLocker<std::list<SocketData>>::Guard queue(sendQueue);
        if (!queue->empty()) {
            const int ready = WaitFor(fd, POLLOUT, kWaitMs, revents);
            if (ready < 0 && errno != EINTR) {
                LoseConnection(*connection, SOCKET_MSG_ERROR, SOCKET_MSG_ERR_GONE);
                return;
            }
            if (ready > 0) {
                SocketData& oldest = queue->front();
                const int sent = connection->Send(oldest.data.get() + oldest.offset,
                                                  oldest.length - oldest.offset);
                // Queued entries are never empty, so a result of 0 is treated as a lost
                // connection, like a real error.
                if (sent < 1 && !(sent < 0 && WouldBlock())) {
                    LoseConnection(*connection, SOCKET_MSG_ERROR, SOCKET_MSG_ERR_GONE);
                    return;
                }
                if (sent > 0) {
                    // A short send keeps the entry at the front. If 4096 of 10000 bytes are taken,
                    // the offset becomes 4096 and the next round sends the remaining 5904 from
                    // there.
                    oldest.offset += sent;
                    if (oldest.offset >= oldest.length) queue->pop_front();
                }
            }
        }
    }
    const int ready = WaitFor(fd, POLLIN, kWaitMs, revents);
    if (ready < 0) {
        if (errno != EINTR) LoseConnection(*connection, SOCKET_MSG_ERROR, SOCKET_MSG_ERR_GONE);
        return;
    }
    // A hang-up or socket error also counts as ready; the receive below then returns 0 or an error
    // and settles which it was.
    if (ready == 0) return;
    char buffer[kReceiveBufferSize];
    const int received = connection->Rcv(buffer, kReceiveBufferSize);
    if (received == 0) {
        LoseConnection(*connection, SOCKET_MSG_CLOSED, SOCKET_MSG_ERR_GONE);
    } else if (received < 0) {
        if (!WouldBlock()) LoseConnection(*connection, SOCKET_MSG_ERROR, SOCKET_MSG_ERR_GONE);
    } else {
        // TCP keeps no message boundaries: one data message holds at most 8192 bytes and may carry
        // part of a peer's send or several joined together.
        Post(SOCKET_MSG_DATA, SOCKET_MSG_ERR_NONE, buffer, received);
    }
}

// ---- CTcpServer ---------------------------------------------------------------------------

CTcpServer::CTcpServer() : stopFlag(false) {}

CTcpServer::~CTcpServer() {
    // Joins the worker while the session table and listener it uses still exist.
    StopListen();
}

unsigned CTcpServer::NextIndex(unsigned last) {
    // From 0 this gives 1, and from 9999999 it gives 1 again.
    return last >= kLastIndex ? 1 : last + 1;
}

// The socket is listening before the worker starts, so the first AcceptStep finds it ready.
// Returns -3 when already in use, the Bind or Listen result when those fail, and -4 when the
// thread cannot start, in which case the listener is closed again.
int CTcpServer::StartListen(unsigned short port, int backlog, const char* ip) {
    {
        CObjectLocker<Ctcpsocket>::Guard listener(listenSocket);
        if (listener->GetStatus() != TCP_SOCKET_NONE) return -3;
        int result = listener->Bind(port, ip);
        if (result != 0) return result;
        result = listener->Listen(backlog);
        if (result != 0) {
            listener->Close();
            return result;
        }
    }
    if (Start() != THREAD_START_SUC) {
        CObjectLocker<Ctcpsocket>::Guard listener(listenSocket);
        listener->Close();
        return -4;
    }
    return 0;
}

void CTcpServer::StopListen() {
    stopFlag.Set(true);
    // Once the worker is joined nothing else accepts connections or posts events, so the table,
    // listener and messages can be cleared without being refilled.
    Stop();
    stopFlag.Set(false);
    {
        CObjectLocker<SessionMap>::Guard table(sessions);
        for (auto& entry : *table) {
            CObjectLocker<sckitem>::Guard item(*entry.second);
            item->socket.Close();
        }
        table->clear();
    }
    {
        CObjectLocker<Ctcpsocket>::Guard listener(listenSocket);
        listener->Close();
    }
    events.Clear();
    // The worker is the only other user of this counter, so it can be reset without a lock after
    // the join. The next run numbers its sessions from 1 again.
    lastIndex = 0;
}

int CTcpServer::Send(unsigned index, const char* bytes, int length) {
    {
        CObjectLocker<SessionMap>::Guard table(sessions);
        // An early check, so that an unknown index gives -3 even with bad arguments and no copy is
        // made for it. The table is then unlocked while the bytes are copied.
        if (table->find(index) == table->end()) return -3;
    }
    if (length < 0 || (length > 0 && bytes == nullptr)) return -1;
    // An empty entry would look like a failed send to the worker.
    if (length == 0) return 0;
    SocketData entry;
    if (!CopyBytes(bytes, length, entry)) return -4;
    CObjectLocker<SessionMap>::Guard table(sessions);
    // Looked up again because the session may have been closed while the table was unlocked.
    const auto found = table->find(index);
    if (found == table->end()) return -3;
    CObjectLocker<sckitem>::Guard item(*found->second);
    try {
        item->sendQueue.push_back(entry);
    } catch (const std::bad_alloc&) {
        return -4;
    }
    return 0;
}

// Ends the session without posting a message, unlike a loss found by the worker. Bytes still
// queued for it are dropped.
void CTcpServer::Close(unsigned index) {
    CObjectLocker<SessionMap>::Guard table(sessions);
    const auto found = table->find(index);
    if (found == table->end()) return;
    {
        // The guard must end before the erase below, which may destroy the very object that holds
        // the lock.
        CObjectLocker<sckitem>::Guard item(*found->second);
        item->socket.Close();
    }
    table->erase(found);
}

int CTcpServer::GetSocketMessage(boost::shared_ptr<Cmessagebase>* message) {
    return events.Shift(message);
}

std::string CTcpServer::GetRemoteIP(unsigned index) {
    CObjectLocker<SessionMap>::Guard table(sessions);
    const auto found = table->find(index);
    if (found == table->end()) return "";
    CObjectLocker<sckitem>::Guard item(*found->second);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &item->socket.raddr().sin_addr, text, sizeof text) == nullptr) return "";
    return text;
}

// Gives 0 when not listening; otherwise the real port, including one the system chose for a
// request of port 0.
unsigned short CTcpServer::GetListenPort() {
    CObjectLocker<Ctcpsocket>::Guard listener(listenSocket);
    if (listener->GetStatus() != TCP_SOCKET_LISTENING) return 0;
    return ntohs(listener->laddr().sin_port);
}

void CTcpServer::Post(int messageId, unsigned index, SocketMessageError error, const char* bytes,
                      int length) {
    try {
        boost::shared_ptr<CSocketServerMessage> message(new CSocketServerMessage(messageId));
        message->SetIndex(index);
        message->SetErrorcode(error);
        if (length > 0 && !CopyBytes(bytes, length, message->Data())) return;
        events.Push_back(message);
    } catch (const std::bad_alloc&) {
        // Nothing can be reported without memory.
    }
}

// One thread serves the listener and all sessions in turn. The write and read steps hold the table
// lock throughout, so the pause at the end is when callers of Send and Close can readily get it.
void CTcpServer::ThreadFunc() {
    while (!stopFlag.Get()) {
        AcceptStep();
        WriteStep();
        ReadStep();
        sleepMs(kWaitMs);
    }
}

void CTcpServer::AcceptStep() {
    int accepted = -1;
    {
        // The listener is unlocked before any session work, so this step never holds it together
        // with the table.
        CObjectLocker<Ctcpsocket>::Guard listener(listenSocket);
        short revents = 0;
        if (WaitFor(listener->Socketfd(), POLLIN, kWaitMs, revents) > 0) {
            accepted = listener->Accept();
        }
    }
    if (accepted < 0) return;
    Session item;
    try {
        // No object owns the new descriptor yet, so if this allocation fails it must be closed by
        // hand.
        item.reset(new CObjectLocker<sckitem>());
    } catch (const std::bad_alloc&) {
        ::close(accepted);
        return;
    }
    {
        CObjectLocker<sckitem>::Guard session(*item);
        // On failure BindSocketfd has already closed the descriptor, so nothing is left to
        // release.
        if (session->socket.BindSocketfd(accepted, 1, TCP_SOCKET_CONNECTED) != 0) return;
    }
    const unsigned index = NextIndex(lastIndex);
    // Advances even if the insert below fails, so the next connection tries a new number instead
    // of meeting the same conflict.
    lastIndex = index;
    bool inserted = false;
    {
        CObjectLocker<SessionMap>::Guard table(sessions);
        try {
            inserted = table->emplace(index, item).second;
        } catch (const std::bad_alloc&) {
            inserted = false;
        }
    }
    if (!inserted) {
        // The index is still held by an older session (after a wrap): that one keeps it.
        CObjectLocker<sckitem>::Guard session(*item);
        session->socket.Close();
        return;
    }
    // Posted only once the session is in the table, so a reader of this message can send to the
    // index straight away.
    Post(SOCKET_MSG_CONNECT, index, SOCKET_MSG_ERR_NONE);
}

// The caller holds the table guard and no session guard, since each session is locked here and
// then erased. An index no longer in the table is skipped and gets no message.
void CTcpServer::DropSessions(SessionMap& table, const std::list<unsigned>& indexes,
                              int messageId) {
    for (unsigned index : indexes) {
        const auto found = table.find(index);
        if (found == table.end()) continue;
        {
            CObjectLocker<sckitem>::Guard item(*found->second);
            item->socket.Close();
        }
        table.erase(found);
        Post(messageId, index, SOCKET_MSG_ERR_GONE);
    }
}

void CTcpServer::WriteStep() {
    // Held for the whole step. Send and Close need the same lock, so no collected session can be
    // closed, and no queue emptied, between the poll and the send.
    CObjectLocker<SessionMap>::Guard table(sessions);
    if (table->empty()) return;
    std::vector<std::pair<unsigned, Session>> collected;
    std::vector<pollfd> waits;
    for (int pass = 0; pass < kPassesPerStep; ++pass) {
        collected.clear();
        waits.clear();
        for (auto& entry : *table) {
            if (collected.size() == kSessionsPerPass) break;
            CObjectLocker<sckitem>::Guard item(*entry.second);
            if (item->sendQueue.empty()) continue;
            // The two vectors grow together: waits[i] must describe the session in collected[i],
            // as the loop after the poll pairs them by position.
            collected.emplace_back(entry.first, entry.second);
            waits.push_back(pollfd{item->socket.Socketfd(), POLLOUT, 0});
        }
        if (collected.empty()) return;
        const int ready = poll(waits.data(), waits.size(), kWaitMs);
        if (ready < 0) {
            std::printf("select write error:%d\n", errno);
            continue;
        }
        // No socket can take data now, so the remaining passes are skipped.
        if (ready == 0) return;
        std::list<unsigned> failed;
        for (std::size_t i = 0; i < collected.size(); ++i) {
            if (waits[i].revents == 0) continue;
            CObjectLocker<sckitem>::Guard item(*collected[i].second);
            // Only sessions with a non-empty queue were collected, so front is valid.
            SocketData& oldest = item->sendQueue.front();
            const int sent =
                item->socket.Send(oldest.data.get() + oldest.offset, oldest.length - oldest.offset);
            if (sent > 0) {
                oldest.offset += sent;
                if (oldest.offset >= oldest.length) item->sendQueue.pop_front();
            } else if (sent < 0 && !WouldBlock()) {
                // Only noted here; the session is dropped after the loop, when its guard has been
                // released.
                failed.push_back(collected[i].first);
            }
        }
        DropSessions(*table, failed, SOCKET_MSG_ERROR);
    }
}

// Works like WriteStep but polls for input and keeps two lists, because a peer's orderly close and
// a receive error are posted as different messages.
void CTcpServer::ReadStep() {
    CObjectLocker<SessionMap>::Guard table(sessions);
    if (table->empty()) return;
    std::vector<std::pair<unsigned, Session>> collected;
    std::vector<pollfd> waits;
    // One buffer serves every session in turn, which works because Post copies the bytes before
    // the next receive overwrites them.
    std::vector<char> buffer(kReceiveBufferSize);
    for (int pass = 0; pass < kPassesPerStep; ++pass) {
        collected.clear();
        waits.clear();
        for (auto& entry : *table) {
            if (collected.size() == kSessionsPerPass) break;
            CObjectLocker<sckitem>::Guard item(*entry.second);
            collected.emplace_back(entry.first, entry.second);
            waits.push_back(pollfd{item->socket.Socketfd(), POLLIN, 0});
        }
        if (collected.empty()) return;
        const int ready = poll(waits.data(), waits.size(), kWaitMs);
        if (ready < 0) {
            std::printf("select read error:%d\n", errno);
            return;
        }
        if (ready == 0) return;
        std::list<unsigned> closed;
        std::list<unsigned> failed;
        for (std::size_t i = 0; i < collected.size(); ++i) {
            if (waits[i].revents == 0) continue;
            const unsigned index = collected[i].first;
            CObjectLocker<sckitem>::Guard item(*collected[i].second);
            const int received = item->socket.Rcv(buffer.data(), kReceiveBufferSize);
            if (received == 0) {
                closed.push_back(index);
            } else if (received < 0) {
                if (!WouldBlock()) failed.push_back(index);
            } else {
                Post(SOCKET_MSG_DATA, index, SOCKET_MSG_ERR_NONE, buffer.data(), received);
            }
        }
        DropSessions(*table, closed, SOCKET_MSG_CLOSED);
        DropSessions(*table, failed, SOCKET_MSG_ERROR);
    }
}

// ---- GeneralSession and TcpSocketHandler --------------------------------------------------

GeneralSession::GeneralSession(unsigned index) : index(index) {}
GeneralSession::~GeneralSession() = default;
unsigned GeneralSession::GetIndex() const {
    return index;
}
void GeneralSession::SetIndex(unsigned value) {
    index = value;
}
GeneralSessionStateType GeneralSession::GetState() const {
    return state;
}
void GeneralSession::SetState(GeneralSessionStateType value) {
    // Setting the current state again keeps both timers running; only a real change restarts them
    // from 0.
    if (value == state) return;
    state = value;
    stateTimer = 0;
    idleTimer = 0;
}
std::string GeneralSession::GetClientIP() const {
    return clientIP;
}
void GeneralSession::SetClientIP(const std::string& value) {
    clientIP = value;
}
std::string GeneralSession::GetLoginTime() const {
    return loginTime;
}
void GeneralSession::SetLoginTime(const std::string& value) {
    loginTime = value;
}
int GeneralSession::GetStateTimer() const {
    return stateTimer;
}
void GeneralSession::SetStateTimer(int value) {
    stateTimer = value;
}
// Adds the elapsed amount and returns the new total: a timer at 1000 with a delta of 10 gives
// 1010.
int GeneralSession::ComputeStateTimer(int delta) {
    return stateTimer += delta;
}
int GeneralSession::GetIdleTimer() const {
    return idleTimer;
}
void GeneralSession::SetIdleTimer(int value) {
    idleTimer = value;
}
int GeneralSession::ComputeIdleTimer(int delta) {
    return idleTimer += delta;
}
int GeneralSession::GetRcvState() const {
    return rcvState;
}
void GeneralSession::SetRcvState(int value) {
    rcvState = value;
}
// Returned by reference so the caller can fill it in place. The received length is a separate
// count and must be updated through AddRcvedLen or SetRcvedLen.
std::string& GeneralSession::GetRcvBuffer() {
    return rcvBuffer;
}
int GeneralSession::GetRcvedLen() const {
    return rcvedLen;
}
void GeneralSession::SetRcvedLen(int value) {
    rcvedLen = value;
}
int GeneralSession::AddRcvedLen(int delta) {
    return rcvedLen += delta;
}
int GeneralSession::GetTotalLen() const {
    return totalLen;
}
void GeneralSession::SetTotalLen(int value) {
    totalLen = value;
}
int GeneralSession::GetRemainRcvLen() const {
    // With a total of 100 and 30 received, 70 remain. The result is negative if more was counted
    // than the total.
    return totalLen - rcvedLen;
}
std::string GeneralSession::GetUserName() const {
    return userName;
}
void GeneralSession::SetUserName(const std::string& value) {
    userName = value;
}
std::string GeneralSession::GetPassword() const {
    return password;
}
void GeneralSession::SetPassword(const std::string& value) {
    password = value;
}

TcpSocketHandler::~TcpSocketHandler() = default;
// The handlers have empty bodies, so an event that a derived class does not override is ignored.
void TcpSocketHandler::onAccepted(void*, GeneralSession&, unsigned) {}
void TcpSocketHandler::onRcvData(void*, GeneralSession&, SocketData&) {}
void TcpSocketHandler::onConnectResult(void*, GeneralSession&, SocketMessageError) {}
void TcpSocketHandler::onClosed(void*, GeneralSession&, SocketMessageError) {}
void TcpSocketHandler::onError(void*, GeneralSession&, SocketMessageError) {}
