#pragma once

#include <netinet/in.h>

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>
#include <list>
#include <map>
#include <string>

#include "halvane/MsgQueue.h"
#include "halvane/Threads.h"

// Unframed IPv4 byte streams, polled every 10 ms by a worker thread, with every event reported
// as a message. Results: 0 success, -1 platform failure, -2 wrong status, -3 not possible now or
// unknown index, -4 allocation or thread start failure.

enum TcpSocketStatus : int {
    TCP_SOCKET_NONE = 0,
    TCP_SOCKET_CONNECTING = 1,  // non-blocking connect in progress
    TCP_SOCKET_CONNECTED = 2,
    TCP_SOCKET_BOUND = 10,
    TCP_SOCKET_LISTENING = 11,
};

enum SocketMessageError : int {
    SOCKET_MSG_ERR_NONE = 0,            // connected, accepted, data
    SOCKET_MSG_ERR_CONNECT_SELECT = 1,  // waiting for the connection failed
    SOCKET_MSG_ERR_CONNECT_TIMEOUT = 2,
    SOCKET_MSG_ERR_CONNECT_FAILED = 3,
    SOCKET_MSG_ERR_GONE = 4,  // closed by the peer, or a send, receive or wait failure
};

// Message ids posted by CTcpClient and CTcpServer.
enum SocketMessageId : int {
    SOCKET_MSG_CONNECT = 4,  // client: result of Connect; server: a connection was accepted
    SOCKET_MSG_DATA = 5,
    SOCKET_MSG_CLOSED = 6,  // the peer closed the connection
    SOCKET_MSG_ERROR = 7,   // socket error; the connection is closed
};

enum GeneralSessionStateType : int {
    GENERAL_SESSION_STATE_INITIAL = 1,
};

// One socket with a small status machine. The destructor does not close it; owners call Close.
class Ctcpsocket {
public:
    // Microseconds of every readiness wait in the read and write passes.
    static const int SELECT_TIMESPAN = 10000;

    // Process-wide socket start-up and clean-up; nothing is needed on Linux. 0 = success.
    static int Initialize();
    static int Uninitialize();

    Ctcpsocket();
    // Adopts an existing socket without changing its blocking mode.
    Ctcpsocket(int socketHandle, TcpSocketStatus initialStatus);
    virtual ~Ctcpsocket();

    // Status must be 0. Non-blocking: status 1 and result 0 while the connect is under way.
    virtual int Connect(const char* ip, unsigned short port, bool nonBlocking);
    // Status must be 0; a null ip binds to any address. Status 10.
    virtual int Bind(unsigned short port, const char* ip);
    // Status must be 10. Status 11.
    virtual int Listen(int backlog);
    // The accepted socket, -1 when none is waiting, -2 when not listening.
    virtual int Accept();
    // Status must be 2; the platform's send/recv result (send never raises SIGPIPE).
    virtual int Send(const char* buffer, int length);
    virtual int Rcv(char* buffer, int length);
    // Shuts down both directions and closes; status 0.
    virtual void Close();
    // Adopts a socket with the given status; -1 (socket closed) when non-blocking mode fails.
    virtual int BindSocketfd(int socketHandle, int nonBlocking, TcpSocketStatus newStatus);

    TcpSocketStatus GetStatus() const;
    void SetStatus(TcpSocketStatus value);
    int Socketfd() const;
    const sockaddr_in& laddr() const;
    const sockaddr_in& raddr() const;

private:
    void ReadAddresses();

    int socketfd;  // -1 when there is none
    sockaddr_in localAddr;
    sockaddr_in remoteAddr;
    TcpSocketStatus status;
};

struct SocketData {
    boost::shared_array<char> data;  // shared between copies
    int length = 0;
    int offset = 0;  // bytes already sent (send queues only)
};

class CSocketClientMessage : public Cmessagebase {
public:
    explicit CSocketClientMessage(int id);
    ~CSocketClientMessage() override;

    SocketData& Data();
    SocketMessageError Errorcode() const;
    void SetErrorcode(SocketMessageError value);

private:
    SocketData data;
    SocketMessageError errorcode = SOCKET_MSG_ERR_NONE;
};

class CSocketServerMessage : public CSocketClientMessage {
public:
    explicit CSocketServerMessage(int id);
    ~CSocketServerMessage() override;

    unsigned GetIndex() const;
    void SetIndex(unsigned value);

private:
    unsigned index = 0;
};

// A value paired with its own lock; the value is touched only while the lock is held.
template <class T>
class CObjectLocker {
public:
    CObjectLocker() { mutex.Initialize(); }
    explicit CObjectLocker(const T& initial) : value(initial) { mutex.Initialize(); }
    ~CObjectLocker() { mutex.Uninitialize(); }
    CObjectLocker(const CObjectLocker&) = delete;
    CObjectLocker& operator=(const CObjectLocker&) = delete;

    int Lock() { return mutex.Lock(); }
    int Unlock() { return mutex.Unlock(); }
    // Only between Lock and Unlock.
    T& Object() { return value; }

    T Get() {
        Guard held(*this);
        return value;
    }
    void Set(const T& newValue) {
        Guard held(*this);
        value = newValue;
    }

    // Holds the lock for its scope.
    class Guard {
    public:
        explicit Guard(CObjectLocker& locker) : m_locker(locker) { m_locker.Lock(); }
        ~Guard() { m_locker.Unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        T& operator*() { return m_locker.value; }
        T* operator->() { return &m_locker.value; }

    private:
        CObjectLocker& m_locker;
    };

private:
    CRTMutex mutex;
    T value{};
};

class CTcpClient : public CRunThread {
public:
    CTcpClient();
    // Seconds; 0 gives the default of 6.
    explicit CTcpClient(unsigned connectTimeoutSeconds);
    // Closes the connection and ends the worker.
    ~CTcpClient() override;

    // Starts the worker and a non-blocking connect; the outcome comes as message 4.
    // -3 while a worker is still running (Close first); other results from Ctcpsocket::Connect.
    virtual int Connect(const char* ip, unsigned short port);
    // Queues a copy of the bytes; -3 unless connected, -4 when the copy cannot be made.
    virtual int Send(const char* bytes, int length);
    // Ends the worker, closes the socket and drops queued data and messages.
    virtual void Close();
    // 0 when a message was taken, -1 when none is waiting.
    virtual int GetSocketMessage(boost::shared_ptr<Cmessagebase>* message);

    unsigned ConnectTimeout();
    void SetConnectTimeout(unsigned seconds);
    // A snapshot of the socket.
    Ctcpsocket InterSocket();

protected:
    void ThreadFunc() override;

private:
    void ConnectStep();
    void ReadWriteStep();
    void LoseConnection(Ctcpsocket& connection, int messageId, SocketMessageError error);
    void Post(int messageId, SocketMessageError error, const char* bytes = nullptr, int length = 0);

    Csafemsgqueue events;
    CObjectLocker<std::list<SocketData>> sendQueue;
    CObjectLocker<bool> stopFlag;
    CObjectLocker<unsigned> connectTimeout;
    CObjectLocker<Ctcpsocket> socket;
};

class CTcpServer : public CRunThread {
public:
    struct sckitem {
        Ctcpsocket socket;
        std::list<SocketData> sendQueue;
    };

    CTcpServer();
    // Stops listening and closes every session.
    ~CTcpServer() override;

    // -3 when already listening; Bind/Listen errors; -4 when the worker cannot start.
    virtual int StartListen(unsigned short port, int backlog, const char* ip);
    // Ends the worker, closes every session (no messages) and the listener; indexes restart at 1.
    virtual void StopListen();
    // Queues a copy of the bytes for that session; -3 unknown index, -4 no memory for the copy.
    virtual int Send(unsigned index, const char* bytes, int length);
    // Closes and forgets the session; no message.
    virtual void Close(unsigned index);
    virtual int GetSocketMessage(boost::shared_ptr<Cmessagebase>* message);
    // Dotted IPv4 address of the peer, "" for an unknown index.
    virtual std::string GetRemoteIP(unsigned index);

    // The port the listener is bound to (the system's choice when started with port 0);
    // 0 when not listening.
    unsigned short GetListenPort();

protected:
    void ThreadFunc() override;
    // The index after last: counts up to 9999999, then starts again at 1.
    static unsigned NextIndex(unsigned last);

private:
    using Session = boost::shared_ptr<CObjectLocker<sckitem>>;
    using SessionMap = std::map<unsigned, Session>;

    void AcceptStep();
    void WriteStep();
    void ReadStep();
    // Closes, removes and reports the sessions still in the table; sessions lock held.
    void DropSessions(SessionMap& table, const std::list<unsigned>& indexes, int messageId);
    void Post(int messageId, unsigned index, SocketMessageError error, const char* bytes = nullptr,
              int length = 0);

    CObjectLocker<SessionMap> sessions;
    CObjectLocker<Ctcpsocket> listenSocket;
    CObjectLocker<bool> stopFlag;
    Csafemsgqueue events;
    unsigned lastIndex = 0;  // worker and StopListen only, never at the same time
};

// Per-connection state for protocols built on the server.
class GeneralSession {
public:
    explicit GeneralSession(unsigned index = 0);
    virtual ~GeneralSession();

    unsigned GetIndex() const;
    void SetIndex(unsigned value);
    GeneralSessionStateType GetState() const;
    // A different state also sets both timers to 0.
    void SetState(GeneralSessionStateType value);
    std::string GetClientIP() const;
    void SetClientIP(const std::string& value);
    std::string GetLoginTime() const;
    void SetLoginTime(const std::string& value);
    int GetStateTimer() const;
    void SetStateTimer(int value);
    // Adds delta and returns the new value.
    int ComputeStateTimer(int delta);
    int GetIdleTimer() const;
    void SetIdleTimer(int value);
    int ComputeIdleTimer(int delta);
    int GetRcvState() const;
    void SetRcvState(int value);
    std::string& GetRcvBuffer();
    int GetRcvedLen() const;
    void SetRcvedLen(int value);
    // Adds delta and returns the sum.
    int AddRcvedLen(int delta);
    int GetTotalLen() const;
    void SetTotalLen(int value);
    // Total length minus received length.
    int GetRemainRcvLen() const;
    std::string GetUserName() const;
    void SetUserName(const std::string& value);
    std::string GetPassword() const;
    void SetPassword(const std::string& value);

private:
    unsigned index;
    GeneralSessionStateType state = GENERAL_SESSION_STATE_INITIAL;
    std::string clientIP;
    std::string loginTime;
    int stateTimer = 0;
    int idleTimer = 0;
    int rcvState = 0;
    std::string rcvBuffer;
    int rcvedLen = 0;
    int totalLen = 0;
    std::string userName;
    std::string password;
};

// Callbacks for protocols layered on the client or server; every body is empty by default.
class TcpSocketHandler {
public:
    virtual ~TcpSocketHandler();
    virtual void onAccepted(void* sender, GeneralSession& session, unsigned index);
    virtual void onRcvData(void* sender, GeneralSession& session, SocketData& data);
    virtual void onConnectResult(void* sender, GeneralSession& session, SocketMessageError error);
    virtual void onClosed(void* sender, GeneralSession& session, SocketMessageError error);
    virtual void onError(void* sender, GeneralSession& session, SocketMessageError error);
};
