#pragma once

#include <atomic>

#include "tavrinel/config/SystemConfig.h"

namespace tavrinel {

// The settings the intake loops and the upload scheduler read on every cycle. One per process,
// refreshed from the settings model whenever the settings are saved; any thread may read it.
class PipelineSettings {
public:
    static constexpr int kDefaultMaxTaskCount = 5;
    static constexpr int kMaxTaskCountLimit = 16;

    void CopyFrom(const CSystemConfig& config) {
        maxTaskCount.store(config.maxTaskCount);
        isDicomFileTransfer.store(config.isDicomFileTransfer);
        isWatchDirectory.store(config.isWatchDirectory);
        stopGraceSeconds.store(config.stopGraceSeconds);
        fastPace.store(config.UsesFastPace());
    }

    std::atomic<int> maxTaskCount{kDefaultMaxTaskCount};
    std::atomic<bool> isDicomFileTransfer{false};
    std::atomic<bool> isWatchDirectory{false};
    std::atomic<int> stopGraceSeconds{CSystemConfig::kDefaultStopGraceSeconds};
    // The uploads' fast pace; the local intake then takes settled files without its pause.
    std::atomic<bool> fastPace{false};
};

}  // namespace tavrinel
