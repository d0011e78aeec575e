/*
 * Joins the Linux platform services to the pipeline runtime and offers the result as the
 * HeadlessPipeline that the headless runner drives. The runner prepares, takes the settings,
 * starts with a session and finally stops; these calls go on to the runtime and its controller.
 * The transport options come from the environment once, when the pipeline is made.
 */
#include "tavrinel/app/AgentPipeline.h"

#include <cstdlib>

#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/login/LoginSequence.h"
#include "tavrinel/core/pipeline/PipelineRuntime.h"
#include "tavrinel/platform/linux/CifsNetworkDriveMounter.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"

namespace tavrinel {
namespace {

// The pipeline runtime on the Linux platform services.
class AgentPipeline final : public HeadlessPipeline {
public:
    // The notifier is kept by reference and has to outlive this object.
    AgentPipeline(AgentContext& context, MessageBox& box, ServiceNotifier& notifier,
                  HttpOptions http)
        : m_notifier(notifier),
          m_mounter(MountBaseSetting(context.Paths().configDirectory), DefaultMountPrograms()),
          m_autostart(DefaultAutostartFolder(), FolderEnvironment()),
          m_runtime(context,
                    PipelinePlatform{m_clock, box, m_mounter, m_launcher, m_autostart,
                                     RunningExecutablePath()},
                    std::move(http)) {}

    const CloudContext& Cloud() override { return m_runtime.Cloud(); }
    bool PreparePipeline() override { return m_runtime.Controller().PreparePipeline(); }
    CSystemConfig Settings() override { return m_runtime.Controller().Settings(); }
    // The session is stored before the controller starts, so the workers find it in place. The
    // order of the starts matters for StopPipeline, which undoes them backwards.
    bool StartPipeline(const SessionValues& session) override {
        m_runtime.Session() = session;
        if (session.loggedIn) {
            // Lets the runtime obtain a fresh session later from the stored login. The settings
            // are fetched at each call, not captured now; a session that is not logged in gets no
            // such function.
            m_runtime.SetSessionLogin([this](SessionValues& fresh) {
                return ExchangeStoredLogin(m_runtime.Cloud(), m_runtime.Controller().Settings(),
                                           fresh);
            });
        }
        // On failure neither the study hand-over nor the service reports have been started.
        if (!m_runtime.Controller().StartPipeline()) return false;
        m_runtime.StartStudyHandOver();
        m_runtime.ReportToServiceManager(m_notifier);
        return true;
    }
    // Reports end first and the controller last, the reverse of the start.
    void StopPipeline() override {
        m_runtime.StopServiceReports();
        m_runtime.StopStudyHandOver();
        m_runtime.Controller().StopPipeline();
    }

private:
    ServiceNotifier& m_notifier;
    SystemClock m_clock;
    CifsNetworkDriveMounter m_mounter;
    PosixProcessLauncher m_launcher;
    XdgAutostartEntry m_autostart;
    // Declared last because its constructor is handed the services above: members are built in
    // this order and destroyed in reverse, so the services exist for as long as the runtime does.
    PipelineRuntime m_runtime;
};

}  // namespace

std::unique_ptr<HeadlessPipeline> MakeAgentPipeline(AgentContext& context, MessageBox& box,
                                                    ServiceNotifier& notifier) {
    return std::make_unique<AgentPipeline>(context, box, notifier,
                                           TransportOptionsFromEnvironment());
}

// The first variable that is set and not empty wins; an empty one counts as unset. With neither,
// caFile keeps its default.
HttpOptions TransportOptionsFromEnvironment() {
    HttpOptions options;
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            options.caFile = value;
            break;
        }
    }
    return options;
}

}  // namespace tavrinel
