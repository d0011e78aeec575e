// Csafemsgqueue throughput: push+shift pairs per second, on one thread and with one consumer
// draining one or four producer threads. Prints each figure's median with its lowest and highest
// repetition, and the CPU model: threads on a shared machine are noisy.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "halvane/MsgQueue.h"

namespace {

using MsgPtr = boost::shared_ptr<Cmessagebase>;

// One thread pushes a message and shifts it back out: the cost of a pair without contention.
void BM_PushShift_SameThread(benchmark::State& state) {
    Csafemsgqueue queue;
    const MsgPtr msg = boost::make_shared<Cmessagebase>(1);
    MsgPtr out;
    for (auto _ : state) {
        queue.Push_back(msg);
        queue.Shift(&out);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushShift_SameThread);

// `producers` threads push their share of a batch while one consumer shifts the whole batch.
// Each producer reuses its own message so the figure is the queue's, not the allocator's.
void RunBatch(int producers, long batch, bool freshMessages) {
    Csafemsgqueue queue;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    const long share = batch / producers;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            const MsgPtr own = boost::make_shared<Cmessagebase>(p + 1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (long i = 0; i < share; ++i) {
                queue.Push_back(freshMessages ? boost::make_shared<Cmessagebase>(p + 1) : own);
            }
        });
    }
    go.store(true, std::memory_order_release);
    const long total = share * producers;
    long received = 0;
    MsgPtr out;
    while (received < total) {
        if (queue.Shift(&out) == 0) {
            ++received;
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& t : threads) t.join();
}

void BM_ProducersOneConsumer(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    const bool fresh = state.range(1) != 0;
    constexpr long kBatch = 400000;
    for (auto _ : state) RunBatch(producers, kBatch, fresh);
    state.SetItemsProcessed(state.iterations() * (kBatch / producers) * producers);
    state.SetLabel(fresh ? "new message per push" : "reused message");
}
BENCHMARK(BM_ProducersOneConsumer)
    ->ArgNames({"producers", "fresh"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    RateCollector reporter;
    RunRepeated(argc, argv, "10", reporter);
    std::printf("\nmessages per second, median (lowest-highest) over %s\n", MachineText().c_str());
    for (const auto& [name, rates] : reporter.rates) {
        const Spread spread = SpreadOf(rates);
        std::printf("  %-60s %6.2f M/s (%.2f-%.2f, %zu repetitions)\n", name.c_str(),
                    spread.median / 1e6, spread.low / 1e6, spread.high / 1e6, rates.size());
    }
    return 0;
}
