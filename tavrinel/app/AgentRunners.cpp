/*
 * Runs the program without its main window, either to check and store a login or to run the
 * pipeline until a stop request. The headless run prepares the pipeline first, because its
 * settings decide between a DICOMweb archive and a cloud login. Both ways then start the pipeline,
 * tell the service manager it is ready and meet in WaitAndStop. Each step that fails ends the run
 * with an exit code, and the pipeline is stopped only if it was started.
 */
#include "tavrinel/app/AgentRunners.h"

#include <algorithm>
#include <cstdio>

#include "tavrinel/app/CommandLine.h"
#include "tavrinel/app/LoginRetry.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/login/LoginMessages.h"

namespace tavrinel {
namespace {

// Progress of a run without windows, for the terminal or the service journal.
void Say(const std::string& text) {
    std::fprintf(stderr, "TavrinelEx: %s\n", text.c_str());
}

// The login wait cut into slices of the watchdog period with a ping after each: until the
// pipeline runs, the thread waiting for the login server is the one the watchdog watches.
class PingingStopSignal final : public StopSignal {
public:
    PingingStopSignal(StopSignal& stop, ServiceNotifier& notifier)
        : m_stop(stop), m_notifier(notifier) {}
    // Passed on without pings; only the timed wait is cut into slices.
    std::string Wait() override { return m_stop.Wait(); }
    // With 60000 ms to wait and a period of 25000 the slices are 25000, 25000 and 10000, with a
    // ping after each. A signal ends the wait at once and without a ping; an empty text means the
    // time ran out.
    std::string WaitFor(std::uint32_t milliseconds) override {
        const std::uint32_t slice = m_notifier.WatchdogPeriodMs();
        // A period of 0 means there is no watchdog to serve; slices of 0 would also never use up
        // the time.
        if (slice == 0) return m_stop.WaitFor(milliseconds);
        for (;;) {
            // The smaller of the two keeps the subtraction below from passing zero, which would
            // wrap the unsigned count.
            const std::uint32_t part = std::min(milliseconds, slice);
            std::string signal = m_stop.WaitFor(part);
            if (!signal.empty()) return signal;
            m_notifier.Watchdog();
            milliseconds -= part;
            if (milliseconds == 0) return {};
        }
    }

private:
    StopSignal& m_stop;
    ServiceNotifier& m_notifier;
};

}  // namespace

// The paths must be set before loadSettings, which is given none itself, and the default addresses
// are applied to settings already loaded.
void LoadProgramSettings(const AgentContext& context, CSystemConfig& config) {
    const GlobalPaths& paths = context.Paths();
    config.setInstallPaths(paths.logDirectory, paths.systemDirectory);
    config.setConfigPaths(paths.configDirectory);
    config.loadSettings();
    ApplyDefaultAddresses(config, context.DefaultAddresses());
}

SaveLoginRunner::SaveLoginRunner(LoginRequest login, MessageBox& box, HttpOptions http)
    : m_login(std::move(login)), m_box(box), m_http(std::move(http)) {}

// Nothing is stored until the server has accepted the login, so a mistyped password does not
// replace a stored account.
int SaveLoginRunner::RunModal(AgentContext& context) {
    CSystemConfig config(&context.Log());
    LoadProgramSettings(context, config);

    // Works on a copy; the trimmed name and password are both what is sent and what is stored.
    LoginRequest login = m_login;
    login.userName = TrimWhiteSpace(login.userName);
    login.password = TrimWhiteSpace(login.password);
    const bool english = context.LanguageCode() == kLanguageEnglish;
    // Checked after trimming, so a name or password of blanks alone is refused without asking the
    // server.
    if (login.userName.empty() || login.password.empty()) {
        m_box.Show(english ? "The user name and the password must not be empty !"
                           : "用户名和密码不能为空!",
                   english ? "Prompt" : "提示", MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return kExitLoginFailed;
    }

    RequestSequence sequence;
    const CloudContext cloud(context.Log(), sequence, m_http);
    SessionValues session;
    if (!PerformLogin(context, cloud, m_box, config.WebLoginURL, login, session)) {
        return kExitLoginFailed;
    }
    // The login itself was good, so this exit code differs from that of a refused login.
    if (!StoreSuccessfulLogin(config, login)) {
        Say("the login succeeded but could not be stored in " + config.configFilePath());
        return kExitFailed;
    }
    Say("login of " + login.userName + " stored; automatic login is on");
    return kExitOk;
}

// Without a clock from the caller, the waits between attempts are measured by this object's own
// system clock.
HeadlessRunner::HeadlessRunner(HeadlessPipelineFactory makePipeline, StopSignal& stop,
                               MessageBox& box, ServiceNotifier& notifier)
    : HeadlessRunner(std::move(makePipeline), stop, box, m_systemClock, notifier) {}

// Without a notifier from the caller, the reports go to this object's own silent one.
HeadlessRunner::HeadlessRunner(HeadlessPipelineFactory makePipeline, StopSignal& stop,
                               MessageBox& box, Clock& clock)
    : HeadlessRunner(std::move(makePipeline), stop, box, clock, m_silent) {}

HeadlessRunner::HeadlessRunner(HeadlessPipelineFactory makePipeline, StopSignal& stop,
                               MessageBox& box, Clock& clock, ServiceNotifier& notifier)
    : m_makePipeline(std::move(makePipeline)),
      m_stop(stop),
      m_box(box),
      m_clock(clock),
      m_notifier(notifier) {}

// The pipeline lives only inside this call. Returns before StartPipeline need no stop; once it has
// started, WaitAndStop does the stopping.
int HeadlessRunner::RunModal(AgentContext& context) {
    const std::unique_ptr<HeadlessPipeline> pipeline = m_makePipeline(context, m_box);
    if (!pipeline->PreparePipeline()) {
        Say("the pipeline could not be prepared; see " + context.Paths().logFile);
        return kExitFailed;
    }

    // Taken only after PreparePipeline, which loads them. This is a copy, so changes made to it
    // here do not reach the pipeline's own settings.
    CSystemConfig settings = pipeline->Settings();
    // Decided before the stored login is looked up, so an archive run works with no account
    // stored.
    if (settings.dicomWeb.enabled) return RunWithArchive(context, *pipeline, settings);
    const std::optional<LoginRequest> login = StoredLoginRequest(settings);
    const bool english = context.LanguageCode() == kLanguageEnglish;
    if (!login) {
        m_box.Show(english ? "No login is stored. Store one with: TavrinelEx --save-login USER "
                             "--user-type N --operator-type N"
                           : "没有保存的登录信息。请先运行: TavrinelEx --save-login 用户名 "
                             "--user-type N --operator-type N",
                   english ? "Prompt" : "提示", MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return kExitLoginFailed;
    }
    SessionValues session;
    // A service may start before the network is up: an unreachable server is waited for.
    PingingStopSignal stop(m_stop, m_notifier);
    // Given the pinging signal instead of m_stop, so that a long wait for the server does not look
    // like a hang to the watchdog.
    LoginRetry retry(m_clock, stop, context.Log(), Say);
    retry.OnWaiting([this](const std::string& status) { m_notifier.Status(status); });
    m_notifier.Status("logging in as " + login->userName);
    // Each attempt goes through the pipeline's own cloud context and fills the session that
    // StartPipeline receives below. Both functions hold local variables by reference, which is
    // sound because they are used while Run is still on the stack.
    const LoginResult result = retry.Run(
        [&] { return ExchangeLogin(pipeline->Cloud(), settings.WebLoginURL, *login, session); },
        [&](const LoginResult& failure) {
            ReportLoginFailure(failure, context.Log(), context.LanguageCode(), m_box);
        });
    // Has to be asked before the result is judged: a stop during the wait is an orderly end with
    // exit code 0, not a refused login. The pipeline has not started yet, so there is nothing to
    // stop.
    if (!retry.stopSignal().empty()) {
        Say(retry.stopSignal() + " received while waiting for the login server; stopped");
        context.Log().WriteLog("Headless agent stopped on " + retry.stopSignal() +
                               " before its login succeeded");
        return kExitOk;
    }
    if (result.failure != LoginFailure::None) return kExitLoginFailed;
    // Its result is not looked at: the login is valid for this run even if it could not be stored
    // again.
    StoreSuccessfulLogin(settings, *login);

    if (!pipeline->StartPipeline(session)) {
        Say("the pipeline could not be started; see " + context.Paths().logFile);
        return kExitFailed;
    }
    // Sent only after a successful start, so the service manager does not take an agent that is
    // still logging in for a running one.
    m_notifier.Ready();
    Say("logged in as " + login->userName + "; collecting and uploading until SIGTERM or SIGINT");
    context.Log().WriteLog("Headless agent running for user " + login->userName);
    return WaitAndStop(context, *pipeline);
}

// A DICOMweb archive needs no cloud login: its credentials come with every request.
int HeadlessRunner::RunWithArchive(AgentContext& context, HeadlessPipeline& pipeline,
                                   const CSystemConfig& settings) {
    // Asked before the start, so unusable archive settings end the run with a clear message
    // instead of starting workers that depend on them.
    const std::string problem = settings.dicomWeb.Problem();
    if (!problem.empty()) {
        Say("the DICOMweb archive cannot be used: " + problem);
        context.Log().WriteLog("[Error]: The DICOMweb archive cannot be used: " + problem);
        return kExitFailed;
    }
    // A default session is passed because no login took place.
    if (!pipeline.StartPipeline(SessionValues())) {
        Say("the pipeline could not be started; see " + context.Paths().logFile);
        return kExitFailed;
    }
    m_notifier.Ready();
    Say("uploading to the DICOMweb archive at " + settings.dicomWeb.baseUrl +
        "; collecting and uploading until SIGTERM or SIGINT");
    context.Log().WriteLog("Headless agent running for the DICOMweb archive at " +
                           settings.dicomWeb.baseUrl);
    return WaitAndStop(context, pipeline);
}

// Expects a started pipeline and stops it on both ways out; the exit code tells whether a signal
// was heard.
int HeadlessRunner::WaitAndStop(AgentContext& context, HeadlessPipeline& pipeline) {
    // Waits on the plain signal without pings, since the running pipeline now reports to the
    // watchdog itself.
    const std::string signal = m_stop.Wait();
    if (signal.empty()) {
        // Without a way to hear a stop request the agent could only be killed: stop now.
        context.Log().WriteLog("[Error]: Headless agent cannot wait for SIGTERM or SIGINT !");
        Say("cannot wait for SIGTERM or SIGINT; stopping");
        pipeline.StopPipeline();
        return kExitFailed;
    }
    // The service manager is told before StopPipeline, which may take a while, so the delay is
    // seen as an orderly stop.
    m_notifier.Stopping();
    m_notifier.Status("stopping on " + signal);
    Say(signal + " received; stopping");
    context.Log().WriteLog("Headless agent stopping on " + signal);
    pipeline.StopPipeline();
    // Written only once StopPipeline has returned; a log that ends with the "stopping" line means
    // the stop did not finish.
    context.Log().WriteLog("Headless agent stopped");
    Say("stopped");
    return kExitOk;
}

}  // namespace tavrinel
