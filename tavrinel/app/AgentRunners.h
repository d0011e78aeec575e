#pragma once

#include <functional>
#include <memory>

#include "tavrinel/cloud/CloudContext.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/core/TavrinelApp.h"
#include "tavrinel/core/login/LoginSequence.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/platform/ServiceNotifier.h"
#include "tavrinel/platform/StopSignal.h"

namespace tavrinel {

class AgentContext;

// The program settings as every start reads them: config.ini and the password files from the
// configuration directory, then the addresses of DefaultInfo.xml.
void LoadProgramSettings(const AgentContext& context, CSystemConfig& config);

// `TavrinelEx --save-login`: logs in with the given account against the configured address and,
// on success, stores it as the login window does with both boxes ticked.
// Exit codes: 0 stored, 2 login failed (message shown).
class SaveLoginRunner final : public MainWindowRunner {
public:
    SaveLoginRunner(LoginRequest login, MessageBox& box, HttpOptions http = {});
    int RunModal(AgentContext& context) override;

private:
    LoginRequest m_login;
    MessageBox& m_box;
    HttpOptions m_http;
};

// The pipeline as the headless agent drives it, in place of the main window.
class HeadlessPipeline {
public:
    virtual ~HeadlessPipeline() = default;
    // The cloud context the login and the workers share (one request sequence per process).
    virtual const CloudContext& Cloud() = 0;
    virtual bool PreparePipeline() = 0;
    // A copy of the main window's settings, as PreparePipeline loaded them.
    virtual CSystemConfig Settings() = 0;
    // After a confirmed login; `session` holds the file server base and the cookie.
    virtual bool StartPipeline(const SessionValues& session) = 0;
    virtual void StopPipeline() = 0;
};

using HeadlessPipelineFactory =
    std::function<std::unique_ptr<HeadlessPipeline>(AgentContext&, MessageBox&)>;

// `TavrinelEx --headless`: prepare, automatic login with the stored account (tried again while
// the servers cannot be reached), start, wait for a stop request, stop in order.
// Exit codes: 0 stopped in order (also while waiting for the servers), 1 prepare or start
// failed, 2 no stored login or the login was refused.
// The service manager hears READY once the pipeline runs, the login waits as the status, and
// the watchdog pings while the login is waited for (the pipeline pings once it runs).
class HeadlessRunner final : public MainWindowRunner {
public:
    HeadlessRunner(HeadlessPipelineFactory makePipeline, StopSignal& stop, MessageBox& box,
                   ServiceNotifier& notifier);
    // `clock` measures the waits between login attempts.
    HeadlessRunner(HeadlessPipelineFactory makePipeline, StopSignal& stop, MessageBox& box,
                   Clock& clock);
    HeadlessRunner(HeadlessPipelineFactory makePipeline, StopSignal& stop, MessageBox& box,
                   Clock& clock, ServiceNotifier& notifier);
    int RunModal(AgentContext& context) override;

private:
    int RunWithArchive(AgentContext& context, HeadlessPipeline& pipeline,
                       const CSystemConfig& settings);
    int WaitAndStop(AgentContext& context, HeadlessPipeline& pipeline);

    SystemClock m_systemClock;
    SilentServiceNotifier m_silent;
    HeadlessPipelineFactory m_makePipeline;
    StopSignal& m_stop;
    MessageBox& m_box;
    Clock& m_clock;
    ServiceNotifier& m_notifier;
};

}  // namespace tavrinel
