#include "tavrinel/cloud/upload/UploadWorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrinel {
namespace {

// Workers that run until the test opens their gate; the board counts how many run at once.
class Board {
public:
    void Begin() {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_running;
        ++m_begun;
        m_peak = std::max(m_peak, m_running);
        m_changed.notify_all();
    }
    void End() {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_running;
        ++m_ended;
        m_changed.notify_all();
    }
    // Waits (at most 5 s) until `begun` workers began and `ended` ended.
    bool WaitFor(int begun, int ended) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return m_begun >= begun && m_ended >= ended; });
    }
    int Begun() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_begun;
    }
    int TakePeak() {
        std::lock_guard<std::mutex> lock(m_lock);
        const int peak = m_peak;
        m_peak = m_running;
        return peak;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_running = 0, m_begun = 0, m_ended = 0, m_peak = 0;
};

class GatedWorker final : public UploadWorker {
public:
    explicit GatedWorker(Board& board) : m_board(board) {}
    void Open() { m_open = true; }

protected:
    void Work() override {
        m_board.Begin();
        while (!m_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_board.End();
    }

private:
    Board& m_board;
    std::atomic<bool> m_open{false};
};

// The pool never runs more workers than its size, lets a freed thread take the next one by
// itself, follows a smaller size from the next start on, and gives back what it has not begun.
TEST(UploadWorkerPoolTest, RunsAtMostItsSizeAndGivesBackWhatItHasNotBegun) {
    Board board;
    std::vector<std::unique_ptr<GatedWorker>> workers;
    for (int i = 0; i < 7; ++i) workers.push_back(std::make_unique<GatedWorker>(board));
    UploadWorkerPool pool;
    pool.SetSize(3);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.Run(*workers[i]));
    ASSERT_TRUE(board.WaitFor(3, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(board.Begun(), 3);
    EXPECT_EQ(pool.WaitingCount(), 2u);

    // A worker that ends makes room for the next with no call to the pool.
    workers[0]->Open();
    ASSERT_TRUE(board.WaitFor(4, 1));
    EXPECT_EQ(board.TakePeak(), 3);

    // Smaller: the running ones go on; the next begins only when none of them runs.
    pool.SetSize(1);
    ASSERT_TRUE(pool.Run(*workers[5]));
    workers[1]->Open();
    workers[2]->Open();
    ASSERT_TRUE(board.WaitFor(4, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(board.Begun(), 4);
    board.TakePeak();
    workers[3]->Open();
    ASSERT_TRUE(board.WaitFor(5, 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(board.Begun(), 5);

    const std::vector<UploadWorker*> withdrawn = pool.WithdrawWaiting();
    EXPECT_EQ(withdrawn, (std::vector<UploadWorker*>{workers[5].get()}));
    EXPECT_EQ(pool.WaitingCount(), 0u);
    workers[5]->WaitUntilPoolLetGo();  // withdrawn: at once

    workers[4]->Open();
    ASSERT_TRUE(pool.Run(*workers[6]));
    workers[6]->Open();
    ASSERT_TRUE(board.WaitFor(6, 6));
    for (int i : {0, 1, 2, 3, 4, 6}) {
        workers[i]->WaitUntilPoolLetGo();
        EXPECT_TRUE(workers[i]->HasEnded()) << i;
    }
    EXPECT_FALSE(workers[5]->HasEnded());
    EXPECT_EQ(board.TakePeak(), 1);
}

}  // namespace
}  // namespace tavrinel
