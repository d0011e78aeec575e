/*
 * Holds the mutex object in a local variable until the window callback returns, so a start made
 * meanwhile finds it and warns.
 */
#include "brenmoor/BrenmoorApp.h"

namespace tavrinel {

int CBrenmoorApp::Run(const std::function<int()>& runMonitorWindow) {
    const auto mutex = m_mutexes.Create(kBrenmoorMutexName);
    if (mutex->AlreadyExisted()) {
        m_box.Show(m_texts.alreadyRunning, "Brenmoor", MessageBoxIcon::Warning,
                   MessageBoxButtons::Ok);
    }
    return runMonitorWindow();
}

}  // namespace tavrinel
