// A second windowed start asks the running window program, over a real local socket, to show
// its window; the asking side blocks, so it runs on a thread of its own while the window
// thread serves.

#include "tavrinel/ui/main/WindowShowListener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/TempDir.h"
#include "tavrinel/platform/linux/WindowShowRequest.h"

namespace tavrinel {
namespace {

using testing::TempDir;

// Serves the window thread's events until the asking thread has its answer.
template <typename Answer>
Answer Serving(std::future<Answer> pending) {
    while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        QCoreApplication::processEvents();
    }
    return pending.get();
}

bool AskWhileServing(const std::string& path) {
    return Serving(
        std::async(std::launch::async, [path] { return AskRunningWindowToShow(path, 5000); }));
}

TEST(SecondStart, Is_answered_once_the_running_window_was_shown_each_time_it_asks) {
    TempDir dir;
    const std::string path = dir.dir() + "TavrinelEx.window";
    int shown = 0;
    WindowShowListener listener([&shown] { ++shown; });
    ASSERT_TRUE(listener.Listen(path));
    EXPECT_TRUE(AskWhileServing(path));
    EXPECT_TRUE(AskWhileServing(path));
    EXPECT_EQ(shown, 2);
}

TEST(SecondStart, Finds_nobody_where_no_window_program_listens) {
    TempDir dir;
    const std::string path = dir.dir() + "TavrinelEx.window";
    EXPECT_FALSE(AskRunningWindowToShow(path, 5000)) << "no socket file";
    // A socket file a crashed run left behind: nobody accepts on it.
    {
        WindowShowListener crashed([] {});
        ASSERT_TRUE(crashed.Listen(path));
    }
    std::ofstream(path + ".plain") << "not a socket";
    EXPECT_FALSE(AskRunningWindowToShow(path + ".plain", 5000));
    EXPECT_FALSE(AskRunningWindowToShow(path, 5000));
    // The next run takes the path over.
    int shown = 0;
    WindowShowListener next([&shown] { ++shown; });
    ASSERT_TRUE(next.Listen(path));
    EXPECT_TRUE(AskWhileServing(path));
    EXPECT_EQ(shown, 1);
}

// What a peer that is not a second start gets: the connection closed, nothing shown.
std::string RawExchange(const std::string& path, const std::string& request) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[256];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

TEST(SecondStart, Anything_but_the_request_shows_nothing_and_is_not_answered) {
    TempDir dir;
    const std::string path = dir.dir() + "TavrinelEx.window";
    int shown = 0;
    WindowShowListener listener([&shown] { ++shown; });
    ASSERT_TRUE(listener.Listen(path));
    for (const std::string& request :
         {std::string("quit\n"), std::string("show now\n"), std::string(300, 'x')}) {
        EXPECT_EQ(
            Serving(std::async(std::launch::async, [&] { return RawExchange(path, request); })), "")
            << request;
    }
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(AskWhileServing(path));
    EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace tavrinel
