#pragma once

#include <functional>

#include "brenmoor/MonitorTexts.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/platform/NamedMutex.h"

namespace tavrinel {

inline constexpr const char* kBrenmoorMutexName = "Brenmoor";

// The program's start: the single-instance warning, then the monitor window until it ends.
// A second start only warns and runs all the same, so the lock never keeps the monitor away.
class CBrenmoorApp {
public:
    CBrenmoorApp(NamedMutexFactory& mutexes, MessageBox& box, const MonitorTexts& texts)
        : m_mutexes(mutexes), m_box(box), m_texts(texts) {}

    // Runs `runMonitorWindow` with the lock held and returns its exit code.
    int Run(const std::function<int()>& runMonitorWindow);

private:
    NamedMutexFactory& m_mutexes;
    MessageBox& m_box;
    const MonitorTexts& m_texts;
};

}  // namespace tavrinel
