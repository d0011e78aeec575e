/*
 * Runs the TCP client and server against real loopback connections, mostly with a plain blocking
 * socket as the other end. Connect and Send on the client and server return at once with a status,
 * and the outcome arrives later as a queued message, which the tests poll for under a time limit.
 * The fixture brackets its tests with Initialize and Uninitialize, and a client must be closed
 * before it can connect again. The final test joins both sides: one loop dispatches server
 * messages to an echo handler and checks what fifty clients get back.
 */
#include "halvane/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using MessagePtr = boost::shared_ptr<Cmessagebase>;

// An upper limit for waits that should succeed. A passing test goes on as soon as its message or
// bytes arrive, so raising it only slows down failures.
constexpr auto kDeadline = 10s;

// Bytes that differ by position and by stream, so a reordering or a mix-up shows.
std::string Pattern(std::size_t length, int stream) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        // The factor 7 is odd, so 256 neighbouring bytes are all different, and the term i >> 8
        // moves the next block on by one. For stream 0, byte 0 is 0 and byte 256 is 1792 + 1,
        // which leaves 1; stream 1 starts at 13.
        bytes[i] =
            static_cast<char>((i * 7 + (i >> 8) + static_cast<std::size_t>(stream) * 13) & 0xFF);
    }
    return bytes;
}

// Works for client and server alike, as both hand out messages through GetSocketMessage, which
// returns 0 when it delivered one. An empty pointer means that the time ran out, so callers test
// the result before using it.
template <class Source>
MessagePtr NextMessage(Source& source, std::chrono::milliseconds limit = kDeadline) {
    const auto deadline = Clock::now() + limit;
    MessagePtr message;
    while (Clock::now() < deadline) {
        if (source.GetSocketMessage(&message) == 0) return message;
        std::this_thread::sleep_for(1ms);
    }
    return MessagePtr();
}

// No message within a few worker cycles.
template <class Source>
bool QuietFor(Source& source, std::chrono::milliseconds window = 150ms) {
    // A message that does arrive is taken from the queue and lost. When the answer is true, the
    // call has used up its whole window.
    return !NextMessage(source, window);
}

// The result points into the message and is valid only while a shared pointer keeps it alive. It
// is null for a message of another kind.
CSocketClientMessage* AsClient(const MessagePtr& message) {
    return dynamic_cast<CSocketClientMessage*>(message.get());
}
CSocketServerMessage* AsServer(const MessagePtr& message) {
    return dynamic_cast<CSocketServerMessage*>(message.get());
}

// Server messages can be passed too, since their class derives from the client one. The length is
// taken from the message because the data may contain zeros.
std::string Bytes(CSocketClientMessage* message) {
    SocketData& data = message->Data();
    return std::string(data.data.get(), static_cast<std::size_t>(data.length));
}

// Takes the port in host order; port 0 asks the system to choose a free one when the address is
// bound.
sockaddr_in Loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

unsigned short PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Finds the port the system chose after a bind to port 0. If the call fails, the zeroed
    // address makes the result 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A plain blocking peer socket, closed at scope end.
class RawSocket {
public:
    explicit RawSocket(int fd = -1) : m_fd(fd) {}
    ~RawSocket() { Close(); }
    // The source gives up its descriptor by going to -1. Otherwise both destructors would close
    // the same number, which by then could belong to another socket.
    RawSocket(RawSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    RawSocket& operator=(RawSocket&& other) noexcept {
        // Without this test a self-move would close the descriptor and then keep its stale number.
        if (this != &other) {
            Close();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }

    static RawSocket Connect(unsigned short port, int receiveBuffer = 0) {
        RawSocket peer(::socket(AF_INET, SOCK_STREAM, 0));
        if (receiveBuffer > 0) {
            // The buffer size has to be set before connecting, because the handshake settles how
            // the receive window is scaled.
            setsockopt(peer.m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        const sockaddr_in address = Loopback(port);
        EXPECT_EQ(::connect(peer.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        return peer;
    }
    static RawSocket Listen(int backlog) {
        RawSocket listener(::socket(AF_INET, SOCK_STREAM, 0));
        const sockaddr_in address = Loopback(0);
        EXPECT_EQ(
            ::bind(listener.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener.m_fd, backlog), 0);
        return listener;
    }

    RawSocket Accept() {
        pollfd entry{m_fd, POLLIN, 0};
        // The wait in poll has a limit of ten seconds, so a connection that doesn't come yields an
        // empty socket instead of blocking in accept for good.
        if (poll(&entry, 1, 10000) != 1) return RawSocket();
        return RawSocket(::accept(m_fd, nullptr, nullptr));
    }
    bool SendAll(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // The kernel may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // write to a closed connection into an error return; the default signal would end the
            // whole test program.
            const ssize_t sent =
                ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }
    // Reads exactly length bytes, or what arrived before the deadline or end of stream.
    std::string Read(std::size_t length) {
        std::string bytes;
        const auto deadline = Clock::now() + kDeadline;
        char buffer[65536];
        while (bytes.size() < length && Clock::now() < deadline) {
            pollfd entry{m_fd, POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop look at the deadline again even when
            // nothing arrives.
            if (poll(&entry, 1, 100) != 1) continue;
            const ssize_t got =
                ::recv(m_fd, buffer, std::min(sizeof buffer, length - bytes.size()), 0);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    // True when the peer has closed its end (end of stream) within the deadline.
    bool SeesEndOfStream() {
        pollfd entry{m_fd, POLLIN, 0};
        if (poll(&entry, 1, 10000) != 1) return false;
        char byte;
        // Zero from recv means an orderly end. Unread data or a reset makes the answer false, so
        // read what is expected before asking.
        return ::recv(m_fd, &byte, 1, 0) == 0;
    }
    // Closes with a reset instead of an orderly end.
    void Reset() {
        // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
        // It has to be set before the descriptor is closed.
        linger hard{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        // The -1 makes a second Close harmless, which matters because the destructor calls it
        // again.
        m_fd = -1;
    }
    int fd() const { return m_fd; }
    unsigned short port() const { return PortOf(m_fd); }

private:
    int m_fd;
};

// A loopback port on which nothing listens.
unsigned short ClosedPort() {
    RawSocket probe(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = Loopback(0);
    ::bind(probe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // The port is read before the probe's destructor closes the socket. The probe never listened,
    // so a connection attempt to this port is refused rather than left unanswered.
    return probe.port();
}

// A server listening on a loopback port of the system's choice.
struct ListeningServer {
    ListeningServer() {
        // EXPECT is used because a constructor can't contain the return statement that a failing
        // ASSERT needs.
        EXPECT_EQ(server.StartListen(0, 16, "127.0.0.1"), 0);
        port = server.GetListenPort();
        EXPECT_NE(port, 0);
    }
    // Connects a raw peer and returns its session index from the id 4 message.
    unsigned Accept(RawSocket& peer, int receiveBuffer = 0) {
        peer = RawSocket::Connect(port, receiveBuffer);
        MessagePtr accepted = NextMessage(server);
        // The next message in the queue has to be the one for this connection, so earlier messages
        // must be read before calling. 0 stands for failure, as real sessions count from 1.
        if (!accepted || accepted->msgId != SOCKET_MSG_CONNECT) return 0;
        EXPECT_EQ(AsServer(accepted)->Errorcode(), SOCKET_MSG_ERR_NONE);
        return AsServer(accepted)->GetIndex();
    }
    CTcpServer server;
    unsigned short port = 0;
};

class TcpSocketTest : public ::testing::Test {
protected:
    // Test objects such as servers and clients are locals of the test body, so they are destroyed
    // before TearDown calls Uninitialize.
    void SetUp() override { ASSERT_EQ(Ctcpsocket::Initialize(), 0); }
    void TearDown() override { EXPECT_EQ(Ctcpsocket::Uninitialize(), 0); }
};

TEST_F(TcpSocketTest, Socket_operations_in_the_wrong_status_give_minus_2) {
    // Two kinds of failure are kept apart: -2 means the call doesn't fit the current status and -1
    // means it was tried and failed. Neither moves this fresh socket out of its first status.
    Ctcpsocket fresh;
    EXPECT_EQ(fresh.GetStatus(), TCP_SOCKET_NONE);
    EXPECT_EQ(fresh.Socketfd(), -1);
    EXPECT_EQ(fresh.Listen(5), -2);
    EXPECT_EQ(fresh.Accept(), -2);
    char buffer[4] = {};
    EXPECT_EQ(fresh.Send(buffer, 4), -2);
    EXPECT_EQ(fresh.Rcv(buffer, 4), -2);
    EXPECT_EQ(fresh.Connect("not an address", 80, true), -1);
    EXPECT_EQ(fresh.GetStatus(), TCP_SOCKET_NONE);

    Ctcpsocket bound;
    ASSERT_EQ(bound.Bind(0, "127.0.0.1"), 0);
    EXPECT_EQ(bound.GetStatus(), TCP_SOCKET_BOUND);
    // Binding to port 0 lets the system choose, and the local address must then show the real
    // port.
    EXPECT_NE(ntohs(bound.laddr().sin_port), 0);
    EXPECT_EQ(bound.Bind(0, nullptr), -2);
    EXPECT_EQ(bound.Connect("127.0.0.1", 80, true), -2);
    EXPECT_EQ(bound.Accept(), -2);
    ASSERT_EQ(bound.Listen(5), 0);
    EXPECT_EQ(bound.GetStatus(), TCP_SOCKET_LISTENING);
    EXPECT_EQ(bound.Accept(), -1);  // nobody waiting; the listener does not block
    bound.Close();
    EXPECT_EQ(bound.GetStatus(), TCP_SOCKET_NONE);
    EXPECT_EQ(bound.Socketfd(), -1);
}

TEST_F(TcpSocketTest, Send_to_a_reset_peer_fails_without_SIGPIPE) {
    RawSocket listener = RawSocket::Listen(4);
    Ctcpsocket connection;
    ASSERT_EQ(connection.Connect("127.0.0.1", listener.port(), false), 0);
    EXPECT_EQ(connection.GetStatus(), TCP_SOCKET_CONNECTED);
    RawSocket peer = listener.Accept();
    peer.Reset();
    // The first sends may still succeed, since the kernel can accept bytes before it has handled
    // the reset. The loop therefore goes on until one fails, up to 100 times.
    const std::string block(65536, 'x');
    int result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = connection.Send(block.data(), static_cast<int>(block.size()));
    }
    EXPECT_EQ(result, -1);
    // The first failure may report the reset; the next one is the broken pipe itself.
    EXPECT_EQ(connection.Send(block.data(), 1), -1);
    connection.Close();
}

TEST_F(TcpSocketTest, Client_connect_to_a_closed_port_reports_error_3) {
    CTcpClient client;
    EXPECT_EQ(client.ConnectTimeout(), 6u);
    EXPECT_EQ(client.Send("x", 1), -3);
    // A return of 0 means that the attempt has started. The refusal shows up afterwards in the
    // connect message, as its error code.
    ASSERT_EQ(client.Connect("127.0.0.1", ClosedPort()), 0);
    MessagePtr result = NextMessage(client);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->msgId, SOCKET_MSG_CONNECT);
    EXPECT_EQ(AsClient(result)->Errorcode(), SOCKET_MSG_ERR_CONNECT_FAILED);
    EXPECT_EQ(client.InterSocket().GetStatus(), TCP_SOCKET_NONE);

    // The worker keeps running until Close.
    EXPECT_EQ(client.Connect("127.0.0.1", ClosedPort()), -3);
    client.Close();
    EXPECT_EQ(client.Connect("127.0.0.1", ClosedPort()), 0);
    result = NextMessage(client);
    ASSERT_TRUE(result);
    EXPECT_EQ(AsClient(result)->Errorcode(), SOCKET_MSG_ERR_CONNECT_FAILED);
    client.Close();

    // An address that can't be parsed is reported straight away with -1, not through a message,
    // and needs no Close before the next attempt.
    EXPECT_EQ(client.Connect("no address", 1), -1);
    EXPECT_EQ(client.Connect("127.0.0.1", ClosedPort()), 0);  // the failed call closed cleanly
}

TEST_F(TcpSocketTest, Client_connect_to_an_unanswering_listener_times_out_with_error_2) {
    // A listener that never accepts, with its queue filled: further handshakes go unanswered.
    RawSocket listener = RawSocket::Listen(0);
    std::vector<RawSocket> fillers;
    for (int i = 0; i < 2; ++i) {
        // The fillers are non-blocking because one of them may itself find the queue full; a
        // blocking connect would then hold up the test.
        RawSocket filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        const sockaddr_in address = Loopback(listener.port());
        ::connect(filler.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // Moving the filler into the vector keeps its descriptor open until the end of the test.
        fillers.push_back(std::move(filler));
    }
    std::this_thread::sleep_for(50ms);  // let the kernel settle the fillers' handshakes

    // One second instead of the default six keeps this wait short.
    CTcpClient client(1);
    EXPECT_EQ(client.ConnectTimeout(), 1u);
    ASSERT_EQ(client.Connect("127.0.0.1", listener.port()), 0);
    // While the attempt is under way, Send is refused.
    EXPECT_EQ(client.Send("x", 1), -3);
    MessagePtr result = NextMessage(client);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->msgId, SOCKET_MSG_CONNECT);
    EXPECT_EQ(AsClient(result)->Errorcode(), SOCKET_MSG_ERR_CONNECT_TIMEOUT);
    client.Close();

    // Close during a pending attempt ends it without waiting out the 6 seconds.
    CTcpClient patient;
    ASSERT_EQ(patient.Connect("127.0.0.1", listener.port()), 0);
    // Close runs in another thread so the test can measure it. The 3 seconds lie well below the 6
    // of the connect timeout, which tells an early end from one that waited it out.
    auto closing = std::async(std::launch::async, [&] { patient.Close(); });
    EXPECT_EQ(closing.wait_for(3s), std::future_status::ready);
    closing.wait();
    // An attempt ended by Close leaves no message behind, neither a timeout nor a failure.
    EXPECT_TRUE(QuietFor(patient));
    EXPECT_EQ(patient.InterSocket().GetStatus(), TCP_SOCKET_NONE);
}

TEST_F(TcpSocketTest, Client_exchanges_data_and_reports_one_close) {
    RawSocket listener = RawSocket::Listen(4);
    CTcpClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", listener.port()), 0);
    RawSocket peer = listener.Accept();
    // The connect message has to be taken from the queue first, or the data loop further down
    // would meet it in place of data.
    MessagePtr connected = NextMessage(client);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->msgId, SOCKET_MSG_CONNECT);
    EXPECT_EQ(AsClient(connected)->Errorcode(), SOCKET_MSG_ERR_NONE);
    EXPECT_EQ(client.InterSocket().GetStatus(), TCP_SOCKET_CONNECTED);
    EXPECT_EQ(ntohs(client.InterSocket().raddr().sin_port), listener.port());

    // Out: several queued entries leave in order.
    const std::string out = Pattern(20000, 1);
    ASSERT_EQ(client.Send(out.data(), 12000), 0);
    ASSERT_EQ(client.Send(out.data() + 12000, 8000), 0);
    // An empty send is accepted and adds nothing to the stream, as the exact comparison with the
    // peer's bytes and the later silence confirm.
    EXPECT_EQ(client.Send(out.data(), 0), 0);
    EXPECT_EQ(peer.Read(out.size()), out);

    // In: 10000 bytes come as messages of at most 8192 bytes.
    const std::string in = Pattern(10000, 2);
    ASSERT_TRUE(peer.SendAll(in));
    std::string received;
    int messages = 0;
    // TCP keeps no message borders, so the pieces are joined until the byte count is reached.
    // Since 8192 is the upper limit per message, 10000 bytes need at least two.
    while (received.size() < in.size()) {
        MessagePtr data = NextMessage(client);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->msgId, SOCKET_MSG_DATA);
        EXPECT_LE(AsClient(data)->Data().length, 8192);
        received += Bytes(AsClient(data));
        ++messages;
    }
    EXPECT_EQ(received, in);
    EXPECT_GE(messages, 2);

    // An orderly end by the peer gives one closed message and then silence. After that Send
    // returns -3 even though the client hasn't been closed yet.
    peer.Close();
    MessagePtr closed = NextMessage(client);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->msgId, SOCKET_MSG_CLOSED);
    EXPECT_EQ(AsClient(closed)->Errorcode(), SOCKET_MSG_ERR_GONE);
    EXPECT_TRUE(QuietFor(client));
    EXPECT_EQ(client.Send("x", 1), -3);
    client.Close();
}

TEST_F(TcpSocketTest, Client_send_to_a_reset_peer_gives_error_message) {
    RawSocket listener = RawSocket::Listen(4);
    CTcpClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", listener.port()), 0);
    RawSocket peer = listener.Accept();
    ASSERT_TRUE(NextMessage(client));
    peer.Reset();
    const std::string block(1 << 20, 'z');
    // The result isn't checked because it depends on timing: the worker may or may not have
    // noticed the reset by now. What counts is the single message that follows.
    client.Send(block.data(), static_cast<int>(block.size()));
    MessagePtr lost = NextMessage(client);
    ASSERT_TRUE(lost);
    // A reset arrives as an error message and an orderly end as a closed message, but both carry
    // the same error code, so the message id is what tells them apart.
    EXPECT_EQ(lost->msgId, SOCKET_MSG_ERROR);
    EXPECT_EQ(AsClient(lost)->Errorcode(), SOCKET_MSG_ERR_GONE);
    EXPECT_TRUE(QuietFor(client));
}

TEST_F(TcpSocketTest, Server_indexes_count_from_1_and_restart_after_StopListen) {
    ListeningServer fixture;
    CTcpServer& server = fixture.server;
    // A server that is already listening refuses a second start and goes on serving, as the
    // connections below show.
    EXPECT_EQ(server.StartListen(fixture.port, 16, "127.0.0.1"), -3);
    RawSocket peers[3];
    for (unsigned expected = 1; expected <= 3; ++expected) {
        EXPECT_EQ(fixture.Accept(peers[expected - 1]), expected);
        EXPECT_EQ(server.GetRemoteIP(expected), "127.0.0.1");
    }
    EXPECT_EQ(server.GetRemoteIP(4), "");

    server.StopListen();
    EXPECT_EQ(server.GetListenPort(), 0);
    // StopListen also ends the open sessions, which the peers see as an orderly end of stream.
    for (RawSocket& peer : peers) EXPECT_TRUE(peer.SeesEndOfStream());
    EXPECT_EQ(server.GetRemoteIP(1), "");

    // The same port must be usable again at once, although the old peers still hold their ends
    // open. The numbering starts over, so an index kept from before the stop may now mean another
    // peer.
    ASSERT_EQ(server.StartListen(fixture.port, 16, "127.0.0.1"), 0);
    RawSocket again;
    EXPECT_EQ(fixture.Accept(again), 1u);
}

// The using declaration makes an inherited protected function public, so the step can be tested
// without opening millions of connections.
class IndexProbe : public CTcpServer {
public:
    using CTcpServer::NextIndex;
};

TEST_F(TcpSocketTest, Server_index_wraps_after_9999999) {
    // After 9999999 comes 1 and not 0, which leaves 0 free to mean that there is no session.
    const struct {
        unsigned last, next;
    } cases[] = {{0, 1}, {1, 2}, {9999998, 9999999}, {9999999, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        EXPECT_EQ(IndexProbe::NextIndex(c.last), c.next);
    }
}

TEST_F(TcpSocketTest, Server_reports_one_close_per_peer_and_forgets_the_session) {
    ListeningServer fixture;
    CTcpServer& server = fixture.server;
    // Two sessions are open so that the loss of one can be shown not to disturb the other.
    RawSocket leaving, staying;
    const unsigned gone = fixture.Accept(leaving);
    const unsigned kept = fixture.Accept(staying);
    ASSERT_NE(gone, 0u);
    ASSERT_NE(kept, 0u);

    leaving.Close();
    MessagePtr closed = NextMessage(server);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->msgId, SOCKET_MSG_CLOSED);
    EXPECT_EQ(AsServer(closed)->GetIndex(), gone);
    EXPECT_EQ(AsServer(closed)->Errorcode(), SOCKET_MSG_ERR_GONE);
    // By the time the closed message can be read the session is already gone, so its index is
    // refused and has no address any more.
    EXPECT_EQ(server.Send(gone, "x", 1), -3);
    EXPECT_EQ(server.GetRemoteIP(gone), "");

    // A round trip on the other session proves the worker went on; nothing more for the closed one.
    ASSERT_EQ(server.Send(kept, "ping", 4), 0);
    EXPECT_EQ(staying.Read(4), "ping");
    ASSERT_TRUE(staying.SendAll("pong"));
    MessagePtr data = NextMessage(server);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->msgId, SOCKET_MSG_DATA);
    EXPECT_EQ(AsServer(data)->GetIndex(), kept);
    EXPECT_EQ(Bytes(AsServer(data)), "pong");
    EXPECT_TRUE(QuietFor(server));

    // Close ends a session silently.
    server.Close(kept);
    EXPECT_TRUE(staying.SeesEndOfStream());
    EXPECT_EQ(server.Send(kept, "x", 1), -3);
    EXPECT_TRUE(QuietFor(server));
}

TEST_F(TcpSocketTest, Server_sends_queued_data_in_order_over_several_passes) {
    ListeningServer fixture;
    RawSocket peer;
    // A small receive window forces partial sends.
    const unsigned index = fixture.Accept(peer, 2048);
    ASSERT_NE(index, 0u);
    // The two blocks use different streams, so swapped or mixed bytes would show in the
    // comparison.
    const std::string first = Pattern(20000, 3);
    const std::string second = Pattern(5000, 4);
    ASSERT_EQ(fixture.server.Send(index, first.data(), static_cast<int>(first.size())), 0);
    ASSERT_EQ(fixture.server.Send(index, second.data(), static_cast<int>(second.size())), 0);
    // Reading starts after both blocks are queued. With the small window the first 20000 bytes
    // can't all leave in one go, and the rest must still go out ahead of the second block.
    EXPECT_EQ(peer.Read(first.size() + second.size()), first + second);
    // No session has this index, and the send is refused in the same way as for one that has
    // ended.
    EXPECT_EQ(fixture.server.Send(index + 1, "x", 1), -3);
}

TEST_F(TcpSocketTest, Server_receives_10000_bytes_as_chunks_of_at_most_8192) {
    ListeningServer fixture;
    RawSocket peer;
    const unsigned index = fixture.Accept(peer);
    const std::string in = Pattern(10000, 5);
    ASSERT_TRUE(peer.SendAll(in));
    std::string received;
    int messages = 0;
    while (received.size() < in.size()) {
        MessagePtr data = NextMessage(fixture.server);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->msgId, SOCKET_MSG_DATA);
        EXPECT_EQ(AsServer(data)->GetIndex(), index);
        // The limit per message is the same as on the client side, and the sender's single write
        // does not reach the receiver as a single message.
        EXPECT_LE(AsServer(data)->Data().length, 8192);
        received += Bytes(AsServer(data));
        ++messages;
    }
    EXPECT_EQ(received, in);
    EXPECT_GE(messages, 2);
}

TEST_F(TcpSocketTest, Server_send_to_a_reset_peer_gives_error_message) {
    ListeningServer fixture;
    RawSocket peer;
    const unsigned index = fixture.Accept(peer);
    peer.Reset();
    const std::string block(1 << 20, 'q');
    // As with the client, the return value depends on whether the worker has already seen the
    // reset, so it is left unchecked.
    fixture.server.Send(index, block.data(), static_cast<int>(block.size()));
    MessagePtr lost = NextMessage(fixture.server);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->msgId, SOCKET_MSG_ERROR);
    EXPECT_EQ(AsServer(lost)->GetIndex(), index);
    EXPECT_EQ(AsServer(lost)->Errorcode(), SOCKET_MSG_ERR_GONE);
    EXPECT_EQ(fixture.server.Send(index, "x", 1), -3);
}

TEST_F(TcpSocketTest, Sockets_above_FD_SETSIZE_work) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1400) {
        rlimit raised = limit;
        // 1100 fillers plus the sockets of the test fit under 1400. An unprivileged process can't
        // go above the hard limit, so the new value is capped there.
        raised.rlim_cur = std::min<rlim_t>(1400, limit.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    std::vector<int> ballast;
    for (int i = 0; i < 1100; ++i) {
        // The system hands out the lowest free descriptor number. With 1100 taken, the sockets
        // opened next are numbered above 1024, the usual FD_SETSIZE, which select can't handle.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ballast.push_back(fd);
    }
    {
        // The inner block destroys server and client before the fillers are closed and the old
        // limit comes back.
        ListeningServer fixture;
        CTcpClient client;
        ASSERT_EQ(client.Connect("127.0.0.1", fixture.port), 0);
        MessagePtr connected = NextMessage(client);
        ASSERT_TRUE(connected);
        ASSERT_EQ(AsClient(connected)->Errorcode(), SOCKET_MSG_ERR_NONE);
        // Confirms that the test really reaches the range it is about; with a low descriptor the
        // exchange below would prove nothing.
        EXPECT_GE(client.InterSocket().Socketfd(), FD_SETSIZE);
        MessagePtr accepted = NextMessage(fixture.server);
        ASSERT_TRUE(accepted);
        const unsigned index = AsServer(accepted)->GetIndex();

        ASSERT_EQ(client.Send("hello", 5), 0);
        MessagePtr atServer = NextMessage(fixture.server);
        ASSERT_TRUE(atServer);
        EXPECT_EQ(Bytes(AsServer(atServer)), "hello");
        ASSERT_EQ(fixture.server.Send(index, "world", 5), 0);
        MessagePtr atClient = NextMessage(client);
        ASSERT_TRUE(atClient);
        EXPECT_EQ(Bytes(AsClient(atClient)), "world");
        client.Close();
    }
    for (int fd : ballast) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(GeneralSession, Timers_and_lengths) {
    GeneralSession session(7);
    EXPECT_EQ(session.GetIndex(), 7u);
    EXPECT_EQ(session.GetState(), GENERAL_SESSION_STATE_INITIAL);
    EXPECT_EQ(session.ComputeStateTimer(30), 30);
    EXPECT_EQ(session.ComputeIdleTimer(5), 5);
    // The compute calls add to a running total and return it, so two steps of 5 give 10.
    EXPECT_EQ(session.ComputeIdleTimer(5), 10);
    session.SetState(GENERAL_SESSION_STATE_INITIAL);  // same state keeps the timers
    EXPECT_EQ(session.GetStateTimer(), 30);
    // A real change of state clears both timers, whereas setting the same state again, as above,
    // leaves them running.
    session.SetState(static_cast<GeneralSessionStateType>(2));
    EXPECT_EQ(session.GetStateTimer(), 0);
    EXPECT_EQ(session.GetIdleTimer(), 0);

    session.SetTotalLen(100);
    EXPECT_EQ(session.AddRcvedLen(40), 40);
    EXPECT_EQ(session.AddRcvedLen(25), 65);
    // The remainder is the total less what has been added so far: 100 - (40 + 25) = 35.
    EXPECT_EQ(session.GetRemainRcvLen(), 35);
    // The buffer is returned by reference, so appending to the result changes the session itself.
    session.GetRcvBuffer() += "abc";
    EXPECT_EQ(session.GetRcvBuffer(), "abc");
    EXPECT_EQ(GeneralSession().GetIndex(), 0u);
}

// Echo logic on top of the server messages, dispatched to TcpSocketHandler callbacks.
class EchoHandler : public TcpSocketHandler {
public:
    explicit EchoHandler(CTcpServer& server) : m_server(server) {}
    void onAccepted(void*, GeneralSession& session, unsigned index) override {
        session.SetClientIP(m_server.GetRemoteIP(index));
    }
    // The same bytes go straight back to their sender. The length is added to the session's count
    // first, and the soak test compares the sum of those counts with what was sent.
    void onRcvData(void*, GeneralSession& session, SocketData& data) override {
        session.AddRcvedLen(data.length);
        if (m_server.Send(session.GetIndex(), data.data.get(), data.length) != 0) ++failures;
    }
    // In the echo test no session may end before the checks are done, so a close counts as a
    // failure just as an error does.
    void onClosed(void*, GeneralSession&, SocketMessageError) override { ++failures; }
    void onError(void*, GeneralSession&, SocketMessageError) override { ++failures; }
    int failures = 0;

private:
    // The handler borrows the server, which has to outlive it.
    CTcpServer& m_server;
};

// Turns queued server messages into handler calls; true when any was handled.
bool DispatchServer(CTcpServer& server, TcpSocketHandler& handler,
                    std::map<unsigned, GeneralSession>& sessions, int& unknown) {
    MessagePtr message;
    bool any = false;
    // Empties the queue in one call instead of taking a single message, so the caller can sleep
    // when nothing was there.
    while (server.GetSocketMessage(&message) == 0) {
        any = true;
        CSocketServerMessage* event = AsServer(message);
        if (event == nullptr) {
            ++unknown;
            continue;
        }
        const unsigned index = event->GetIndex();
        // The first message with a new index creates the session, later ones find it again.
        // Entries are not removed here, so the size of the map is the number of indexes seen so
        // far.
        GeneralSession& session = sessions.try_emplace(index, index).first->second;
        switch (message->msgId) {
            case SOCKET_MSG_CONNECT:
                handler.onAccepted(&server, session, index);
                break;
            case SOCKET_MSG_DATA:
                handler.onRcvData(&server, session, event->Data());
                break;
            case SOCKET_MSG_CLOSED:
                handler.onClosed(&server, session, event->Errorcode());
                break;
            case SOCKET_MSG_ERROR:
                handler.onError(&server, session, event->Errorcode());
                break;
            default:
                ++unknown;
        }
    }
    return any;
}

TEST_F(TcpSocketTest, Soak_50_clients_echo_1_MiB_each) {
    constexpr int kClients = 50;
    constexpr std::size_t kBytes = 1 << 20;
    constexpr std::size_t kChunk = 64 * 1024;

    ListeningServer fixture;
    EchoHandler echo(fixture.server);
    std::map<unsigned, GeneralSession> sessions;
    int unknown = 0;

    // What one client expects, how far it has got and whether anything went wrong. Failures are
    // noted here and checked after the loop, which names the client by its number.
    struct Peer {
        std::unique_ptr<CTcpClient> client;
        std::string expected;
        std::size_t received = 0;
        bool connected = false;
        bool broken = false;
    };
    std::vector<Peer> peers(kClients);
    for (int i = 0; i < kClients; ++i) {
        peers[i].client = std::make_unique<CTcpClient>();
        peers[i].expected = Pattern(kBytes, i);
        // Connect only starts the attempt, so the fifty connections are made side by side while
        // the loop below runs.
        ASSERT_EQ(peers[i].client->Connect("127.0.0.1", fixture.port), 0);
    }

    const auto deadline = Clock::now() + 60s;
    int done = 0;
    // One thread plays both the server's logic and the fifty clients. It must not wait for any
    // single one of them, or the echoes for the others would stop.
    while (done < kClients && Clock::now() < deadline) {
        bool progress = DispatchServer(fixture.server, echo, sessions, unknown);
        for (Peer& peer : peers) {
            MessagePtr message;
            while (peer.client->GetSocketMessage(&message) == 0) {
                progress = true;
                CSocketClientMessage* event = AsClient(message);
                if (message->msgId == SOCKET_MSG_CONNECT && event->Errorcode() == 0) {
                    peer.connected = true;
                    // 1 MiB in chunks of 64 KiB makes 16 sends, all queued at once without waiting
                    // for an echo.
                    for (std::size_t at = 0; at < kBytes; at += kChunk) {
                        ASSERT_EQ(peer.client->Send(peer.expected.data() + at, kChunk), 0);
                    }
                } else if (message->msgId == SOCKET_MSG_DATA) {
                    const SocketData& data = event->Data();
                    const std::size_t length = static_cast<std::size_t>(data.length);
                    // The bound is tested first, so the comparison stays inside the expected text.
                    // The data is compared at the running offset, because message borders need not
                    // match the chunks that were sent.
                    if (peer.received + length > kBytes ||
                        peer.expected.compare(peer.received, length, data.data.get(), length) !=
                            0) {
                        peer.broken = true;
                    }
                    peer.received += length;
                    // The count passes through the full size once per client, so a client is
                    // counted once. Bytes beyond it would mark the peer as broken.
                    if (peer.received == kBytes) ++done;
                } else {
                    // Whatever is neither data nor a successful connect ends up here, including a
                    // refused connection, a close or an error.
                    peer.broken = true;
                }
            }
        }
        // The pause comes only after a round without messages, so a busy run isn't slowed down.
        if (!progress) std::this_thread::sleep_for(1ms);
    }

    EXPECT_EQ(done, kClients);
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(peers[i].connected);
        EXPECT_FALSE(peers[i].broken);
        EXPECT_EQ(peers[i].received, kBytes);
    }
    EXPECT_EQ(echo.failures, 0);
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(sessions.size(), static_cast<std::size_t>(kClients));
    std::size_t echoed = 0;
    for (auto& entry : sessions) {
        echoed += static_cast<std::size_t>(entry.second.GetRcvedLen());
        EXPECT_EQ(entry.second.GetClientIP(), "127.0.0.1");
    }
    // The server's own count must agree with the clients': 50 times 1048576 is 52428800 bytes.
    EXPECT_EQ(echoed, kBytes * kClients);

    // Stopping with every session still open does not hang.
    auto stopping = std::async(std::launch::async, [&] { fixture.server.StopListen(); });
    EXPECT_EQ(stopping.wait_for(5s), std::future_status::ready);
    stopping.wait();
    // The clients are closed after the server has stopped, so its sessions are still open when
    // StopListen runs.
    for (Peer& peer : peers) peer.client->Close();
}

}  // namespace
