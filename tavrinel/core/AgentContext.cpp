/*
 * Assembles the per-process context from what the start-up hands over.
 */
#include "tavrinel/core/AgentContext.h"

namespace tavrinel {

// m_paths must stay declared before m_log, which reads its folder from it. Null resources become a
// default-constructed object, so Resources() can dereference.
AgentContext::AgentContext(GlobalPaths paths, int languageCode,
                           std::unique_ptr<LanguageResources> resources,
                           DefaultServerAddresses defaultAddresses)
    : m_paths(std::move(paths)),
      m_log(m_paths.logDirectory),
      m_languageCode(languageCode),
      m_resources(resources ? std::move(resources) : std::make_unique<LanguageResources>()),
      m_defaultAddresses(std::move(defaultAddresses)),
      m_versionText(ProgramVersionText()) {}

}  // namespace tavrinel
